/* A small sound driver of our own that keeps the documented MP2K work area: the literal pool in
   the cartridge ({0x03007FF0, 0x68736D53, main routine, 0x04000006, 848}), the SoundInfo whose
   address sits at 0x03007FF0 (ident 0x68736D54, 12 channel records of 64 bytes from offset 80),
   wave headers {u16 type, u16 loop word, u32 frequency, u32 loop start, u32 size, samples}, and
   a C mixer copied to internal work RAM, entered once per frame through a function pointer
   (a dispatched call). It mixes 224 samples per frame at 13379 Hz into 8-bit PCM buffers of
   7 frames that sound DMA 1 and 2 stream into FIFO A (right) and FIFO B (left) on timer 0.
   Written from the documented layout only; no driver code is copied. */
#ifndef MP2K_DRIVER_H
#define MP2K_DRIVER_H

#include "vt.h"

#define MP2K_PCM_FREQ 13379u
#define MP2K_SPV 224u
#define MP2K_DMA_PERIOD 7u

struct mp2k_wave {
  u16 type;
  u16 loop; /* above 0x3FFF: looping */
  u32 freq;
  u32 loop_start;
  u32 size;
  s8 data[];
};

struct mp2k_channel {
  u8 status; /* bit 7 start, bit 6 release, bits 0-1 phase (1 sustain) */
  u8 type;   /* bit 4 reverse, bit 5 compressed */
  u8 vol_r, vol_l;
  u8 attack, decay, sustain, release;
  u8 pad8;
  u8 env;
  u8 pad10[2];
  u8 echo_vol, echo_len;
  u8 pad14[10];
  u32 count;
  u32 pad28;
  u32 freq; /* samples per second of the wave */
  const struct mp2k_wave* wav;
  /* the driver's own playback state */
  u32 pos;  /* 16.16 */
  u32 inc;  /* 16.16 per PCM sample */
  s32 block_index;
  u8 pad52[12];
};

struct mp2k_sound_info {
  u32 ident;
  u8 pad4;
  u8 reverb;
  u8 max_chans;
  u8 master_vol;
  u8 pad8[3];
  u8 dma_period;
  u32 frame;
  u32 spv;
  u32 pcm_freq;
  u8 pad24[56];
  struct mp2k_channel chans[12];
};

extern struct mp2k_sound_info mp2k_info;
/* The main routine, called once per frame through this pointer. */
extern void (*volatile mp2k_main_ptr)(void);

/* SOUNDBIAS 0x4200, the direct-sound FIFOs, the buffers, timer 0 and sound DMA 1 and 2. */
void mp2k_init(u32 max_chans);
/* Once per frame, right after the vertical blank begins: restarts the buffers' DMA every
   7 frames and enters the main routine. */
void mp2k_frame(void);
/* A note on channel `ch`: wave, playback rate (Hz of the wave's samples), volumes; the main
   routine starts it on its next entry. */
void mp2k_note_on(u32 ch, const struct mp2k_wave* w, u32 freq, u8 vol, u8 type);
void mp2k_note_off(u32 ch);

/* Waves: a looped 64-sample sine in the cartridge and a compressed triangle built in RAM. */
extern const struct mp2k_wave mp2k_sine;
const struct mp2k_wave* mp2k_compressed_triangle(void);

#endif
