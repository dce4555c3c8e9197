/*
 * Mixes the channels in software into two ring buffers that sound DMA streams to the FIFOs.
 * mp2k_init clears the work area and starts the hardware, so it must run before any note. Note
 * calls only fill in a channel and set its status; mp2k_main acts on that at its next entry, then
 * mixes one segment. mp2k_frame sets the frame number and segment before it enters the mixer, and
 * must run once per video frame to stay in step with the DMA.
 */
#include "mp2k_driver.h"

#ifndef MP2K_QUARTER_AFTER_FRAMES
#define MP2K_QUARTER_AFTER_FRAMES 0 /* a test variant mixes at a quarter of the volume from then on */
#endif

VT_EWRAM_BSS struct mp2k_sound_info mp2k_info;
VT_EWRAM_BSS s8 mp2k_pcm_right[MP2K_SPV * MP2K_DMA_PERIOD];
VT_EWRAM_BSS s8 mp2k_pcm_left[MP2K_SPV * MP2K_DMA_PERIOD];
VT_EWRAM_BSS u32 mp2k_triangle_words[(20 + 33 * 2 + 3) / 4 + 1];
VT_IWRAM_DATA s8 mp2k_blocks[12][64];
static u32 mp2k_frames;
VT_IWRAM_DATA u32 mp2k_incs[12];  /* 16.16 step per PCM sample, worked out outside the mixer */
VT_IWRAM_DATA u32 mp2k_segment;   /* the buffer segment the next call fills */

VT_IWRAM_CODE VT_ARM void mp2k_main(void);
void (*volatile mp2k_main_ptr)(void) = mp2k_main;

/* The literal pool the sound driver keeps beside its start-up code. */
__attribute__((used, aligned(4))) const u32 mp2k_pool[5] = {0x03007FF0u, 0x68736D53u, (u32)&mp2k_main, 0x04000006u,
                                                             sizeof(struct mp2k_sound_info)};

#define SINE64                                                                                                  \
  0, 12, 24, 37, 48, 60, 70, 80, 89, 97, 104, 110, 115, 119, 122, 123, 124, 123, 122, 119, 115, 110, 104, 97,   \
      89, 80, 70, 60, 48, 37, 24, 12, 0, -12, -24, -37, -48, -60, -70, -80, -89, -97, -104, -110, -115, -119,  \
      -122, -123, -124, -123, -122, -119, -115, -110, -104, -97, -89, -80, -70, -60, -48, -37, -24, -12
const struct mp2k_wave mp2k_sine = {0, 0x4000, 0, 0, 64, {SINE64}};

static const s8 mp2k_delta[16] = {0, 1, 4, 9, 16, 25, 36, 49, -64, -49, -36, -25, -16, -9, -4, -1};

/* A triangle of period 16 (from -64 up by 16 eight times, then down), two compressed blocks of
   64 samples, looped. */
const struct mp2k_wave* mp2k_compressed_triangle(void) {
  struct mp2k_wave* w = (struct mp2k_wave*)mp2k_triangle_words;
  w->type = 0;
  w->loop = 0x4000;
  w->freq = 0;
  w->loop_start = 0;
  w->size = 128;
  u8* p = (u8*)w->data;
  for (u32 b = 0; b < 2; ++b) {
    u8* blk = p + 33 * b;
    blk[0] = (u8)(s8)-64;
    for (u32 i = 1; i < 33; ++i) blk[i] = 0;
    for (u32 n = 1; n < 64; ++n) {
      /* Codes index mp2k_delta: 4 gives +16 and 12 gives -16. Sample 63 ends at -48, so the next
         block's raw -64 continues the slope. */
      const u8 code = ((n - 1) % 16) < 8 ? 4 : 12; /* +16 or -16 */
      u8* byte = &blk[1 + n / 2];
      if (n & 1)
        *byte = (u8)((*byte & 0xF0) | code);
      else
        *byte = (u8)((*byte & 0x0F) | (code << 4));
    }
  }
  return w;
}

/* Returns sample i of the channel's wave. A compressed block is 33 bytes: one raw sample, then 63
   four-bit deltas, odd samples in the low half. Deltas need all earlier samples, so the whole
   block is decoded once and cached per channel, which also serves reverse playback. */
VT_IWRAM_CODE VT_ARM static s32 fetch(struct mp2k_channel* c, u32 ch, u32 i) {
  if (!(c->type & 0x20)) return c->wav->data[i];
  const u32 k = i / 64;
  if ((s32)k != c->block_index) {
    const u8* blk = (const u8*)c->wav->data + 33 * k;
    s32 v = (s8)blk[0];
    mp2k_blocks[ch][0] = (s8)v;
    for (u32 n = 1; n < 64; ++n) {
      const u8 byte = blk[1 + n / 2];
      v = (s8)(u8)(v + mp2k_delta[(n & 1) ? (byte & 15) : (byte >> 4)]);
      mp2k_blocks[ch][n] = (s8)v;
    }
    c->block_index = (s32)k;
  }
  return mp2k_blocks[ch][i % 64];
}

/* The main routine: channel starts and releases, then one frame of PCM into the segment that
   the DMA plays next. */
VT_IWRAM_CODE VT_ARM void mp2k_main(void) {
  struct mp2k_sound_info* si = &mp2k_info;
  const u32 n = si->max_chans;
  for (u32 ch = 0; ch < n; ++ch) {
    struct mp2k_channel* c = &si->chans[ch];
    /* A start rewinds the channel and sets block_index to -1, so that a block cached from an
       earlier wave is not reused. A release silences the channel at once, with no fade. */
    if (c->status & 0x80) {
      if (c->status & 0x40) {
        c->status = 0;
        continue;
      }
      c->pos = 0;
      c->block_index = -1;
      c->inc = mp2k_incs[ch];
      c->env = c->attack;
      c->status = 0x01;
    } else if (c->status & 0x40) {
      c->status = 0;
    }
  }
  const u32 seg = mp2k_segment;
  s8* out_r = mp2k_pcm_right + seg * MP2K_SPV;
  s8* out_l = mp2k_pcm_left + seg * MP2K_SPV;
  const u32 master = (si->master_vol & 15) + 1;
  u32 quarter = 0;
#if MP2K_QUARTER_AFTER_FRAMES
  quarter = si->frame >= MP2K_QUARTER_AFTER_FRAMES;
#endif
  for (u32 i = 0; i < MP2K_SPV; ++i) {
    s32 r = 0, l = 0;
    for (u32 ch = 0; ch < n; ++ch) {
      struct mp2k_channel* c = &si->chans[ch];
      if (!(c->status & 0xC7)) continue;
      const u32 size = c->wav->size;
      u32 idx = c->pos >> 16;
      if (idx >= size) {
        if (c->wav->loop <= 0x3FFF) {
          c->status = 0;
          continue;
        }
        /* Subtracting the loop length instead of setting the position keeps the fraction, so the
           pitch does not jitter at the loop point. */
        c->pos -= (size - c->wav->loop_start) << 16;
        idx = c->pos >> 16;
      }
      const u32 at = (c->type & 0x10) ? size - 1 - idx : idx;
      const s32 s = fetch(c, ch, at);
      /* With env 255, master 16 and volume 110, level is 255 and the factor 109; a sample of 124
         then adds 16895, which is 65 after the final shift. */
      const u32 level = ((u32)c->env * master) >> 4;
      /* Five quarters of the volume the work area states: the driver's own headroom. */
      r += s * (s32)((level * c->vol_r) >> 8) * 5 / 4;
      l += s * (s32)((level * c->vol_l) >> 8) * 5 / 4;
      c->pos += c->inc;
    }
    r >>= 8;
    l >>= 8;
    if (quarter) r /= 4, l /= 4;
    out_r[i] = (s8)(r > 127 ? 127 : (r < -128 ? -128 : r));
    out_l[i] = (s8)(l > 127 ? 127 : (l < -128 ? -128 : l));
  }
}

static void restart_dma(void) {
  /* The DMA reloads its source address only when the enable bit goes from 0 to 1, so both channels
     are switched off first. */
  REG_DMACNT_H(1) = 0;
  REG_DMACNT_H(2) = 0;
  REG_DMASAD(1) = (u32)mp2k_pcm_right;
  REG_DMADAD(1) = 0x040000A0u;
  REG_DMASAD(2) = (u32)mp2k_pcm_left;
  REG_DMADAD(2) = 0x040000A4u;
  REG_DMACNT_H(1) = 0xB640;
  REG_DMACNT_H(2) = 0xB640;
}

/* max_chans may be at most 12, the size of the channel, block and step arrays. */
void mp2k_init(u32 max_chans) {
  struct mp2k_sound_info* si = &mp2k_info;
  u8* raw = (u8*)si;
  for (u32 i = 0; i < sizeof *si; ++i) raw[i] = 0;
  si->ident = 0x68736D54u;
  si->reverb = 0;
  si->max_chans = (u8)max_chans;
  si->master_vol = 15;
  si->dma_period = MP2K_DMA_PERIOD;
  si->spv = MP2K_SPV;
  si->pcm_freq = MP2K_PCM_FREQ;
  *(volatile u32*)0x03007FF0 = (u32)si;
  (void)*(const volatile u32*)&mp2k_pool[0]; /* keeps the pool in the image */
  for (u32 i = 0; i < sizeof mp2k_pcm_right; ++i) mp2k_pcm_right[i] = mp2k_pcm_left[i] = 0;
  /* Master enable comes first: with it off, the tone volume registers below ignore writes. */
  REG8(0x04000084) = 0x80;
  REG16(0x04000088) = 0x4200;
  REG8(0x04000080) = 0x77;
  REG8(0x04000081) = 0x00;
  /* PSG full, both FIFOs full volume, A right, B left, timer 0, both reset. */
  REG16(0x04000082) = 0xA90E;
  REG_TMCNT_H(0) = 0;
  REG_TMCNT_L(0) = (u16)(65536u - 1254u); /* 16777216 / 1254 = 13379 Hz, 224 per frame */
  restart_dma();
  /* The timer starts only once the DMA is armed to answer the FIFO requests it causes. */
  REG_TMCNT_H(0) = 0x0080;
  mp2k_frames = 0;
}

void mp2k_frame(void) {
  if (mp2k_frames % MP2K_DMA_PERIOD == 0) restart_dma();
  mp2k_info.frame = mp2k_frames;
  /* The mixer works one segment ahead of playback: frame 6 fills segment 0, which the restart at
     frame 7 begins to play. */
  mp2k_segment = (mp2k_frames + 1) % MP2K_DMA_PERIOD;
  mp2k_main_ptr();
  ++mp2k_frames;
}

void mp2k_note_on(u32 ch, const struct mp2k_wave* w, u32 freq, u8 vol, u8 type) {
  struct mp2k_channel* c = &mp2k_info.chans[ch];
  c->wav = w;
  c->freq = freq;
  c->vol_r = vol;
  c->vol_l = vol;
  c->attack = 255;
  c->decay = 255;
  c->sustain = 255;
  c->release = 0;
  c->type = type;
  c->count = w->size;
  /* Whole and fractional steps are divided separately, because freq << 16 would wrap from 65536 Hz
     up. For 28160 Hz: 2 whole, remainder 1402, giving 131072 + 6867. */
  mp2k_incs[ch] = ((freq / MP2K_PCM_FREQ) << 16) + (((freq % MP2K_PCM_FREQ) << 16) / MP2K_PCM_FREQ);
  c->status = 0x80;
}

void mp2k_note_off(u32 ch) {
  struct mp2k_channel* c = &mp2k_info.chans[ch];
  /* This overwrites a start still pending, so such a note never sounds; an idle channel stays
     idle. */
  if (c->status) c->status = 0x40;
}
