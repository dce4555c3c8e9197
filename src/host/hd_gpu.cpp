/*
 * Draws a high-resolution GBA frame with an OpenGL 3 fragment shader inside the context that SDL's
 * own renderer uses. hd_gpu_create builds the program and textures; hd_gpu_render then checks the
 * frame, packs it into integer arrays, saves SDL's GL state, uploads, draws in bands of rows and
 * puts the state back. The result is an SDL target texture that the renderer in the box keeps
 * owning. A GL error or a changed context marks the renderer lost, and it then refuses to render
 * until the box is emptied and created again.
 */
#include "host/hd_gpu.h"

#include <SDL_opengl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

namespace vantor {

namespace {

using Frame = gba::GbaHighResolutionFrame::DrawFrame;
using Row = gba::GbaHighResolutionFrame::DrawRow;
using Surface = gba::GbaHighResolutionFrame::IndexedSurface;

// One list of return type, name and arguments, expanded twice in Gl: once to declare the function
// pointers and once to load them. A function added here gets both, and becomes a requirement for
// hd_gpu_create to succeed.
#define VANTOR_GL_FUNCTIONS(X)                                                                                   \
    X(const GLubyte*, glGetString, (GLenum))                                                                    \
    X(void, glGetIntegerv, (GLenum, GLint*))                                                                    \
    X(void, glGetBooleanv, (GLenum, GLboolean*))                                                                \
    X(GLboolean, glIsEnabled, (GLenum))                                                                         \
    X(GLenum, glGetError, (void))                                                                               \
    X(void, glEnable, (GLenum))                                                                                 \
    X(void, glDisable, (GLenum))                                                                                \
    X(void, glViewport, (GLint, GLint, GLsizei, GLsizei))                                                       \
    X(void, glScissor, (GLint, GLint, GLsizei, GLsizei))                                                        \
    X(void, glColorMask, (GLboolean, GLboolean, GLboolean, GLboolean))                                          \
    X(void, glPixelStorei, (GLenum, GLint))                                                                     \
    X(void, glActiveTexture, (GLenum))                                                                          \
    X(void, glGenTextures, (GLsizei, GLuint*))                                                                  \
    X(void, glDeleteTextures, (GLsizei, const GLuint*))                                                         \
    X(void, glBindTexture, (GLenum, GLuint))                                                                    \
    X(void, glTexParameteri, (GLenum, GLenum, GLint))                                                           \
    X(void, glTexImage2D, (GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*))        \
    X(void, glTexSubImage2D, (GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const void*))     \
    X(GLuint, glCreateShader, (GLenum))                                                                         \
    X(void, glShaderSource, (GLuint, GLsizei, const GLchar* const*, const GLint*))                             \
    X(void, glCompileShader, (GLuint))                                                                          \
    X(void, glGetShaderiv, (GLuint, GLenum, GLint*))                                                            \
    X(void, glGetShaderInfoLog, (GLuint, GLsizei, GLsizei*, GLchar*))                                           \
    X(void, glDeleteShader, (GLuint))                                                                           \
    X(GLuint, glCreateProgram, (void))                                                                          \
    X(void, glAttachShader, (GLuint, GLuint))                                                                   \
    X(void, glLinkProgram, (GLuint))                                                                            \
    X(void, glBindFragDataLocation, (GLuint, GLuint, const GLchar*))                                            \
    X(void, glGetProgramiv, (GLuint, GLenum, GLint*))                                                           \
    X(void, glGetProgramInfoLog, (GLuint, GLsizei, GLsizei*, GLchar*))                                          \
    X(void, glUseProgram, (GLuint))                                                                             \
    X(void, glDeleteProgram, (GLuint))                                                                          \
    X(GLint, glGetUniformLocation, (GLuint, const GLchar*))                                                     \
    X(void, glUniform1i, (GLint, GLint))                                                                        \
    X(void, glUniform2i, (GLint, GLint, GLint))                                                                 \
    X(void, glGenVertexArrays, (GLsizei, GLuint*))                                                              \
    X(void, glDeleteVertexArrays, (GLsizei, const GLuint*))                                                     \
    X(void, glBindVertexArray, (GLuint))                                                                        \
    X(void, glBindBuffer, (GLenum, GLuint))                                                                     \
    X(void, glDrawArrays, (GLenum, GLint, GLsizei))

// Pointers to the GL functions, null until resolve() has run. A context must be current for
// resolve(), because SDL_GL_GetProcAddress looks functions up for the current one.
struct Gl {
#define VANTOR_GL_MEMBER(ret, name, args) ret(APIENTRY* name) args = nullptr;
    VANTOR_GL_FUNCTIONS(VANTOR_GL_MEMBER)
#undef VANTOR_GL_MEMBER
    bool resolve() {
// Stops at the first function not found, leaving the later pointers null, so after a false result
// nothing may be called through this struct.
#define VANTOR_GL_RESOLVE(ret, name, args)                                             \
    name = reinterpret_cast<ret(APIENTRY*) args>(SDL_GL_GetProcAddress(#name));         \
    if (!name) return false;
        VANTOR_GL_FUNCTIONS(VANTOR_GL_RESOLVE)
#undef VANTOR_GL_RESOLVE
        return true;
    }
};

// Constants of GL 3 that SDL_opengl.h (GL 1.x) may lack.
constexpr GLenum kRgba32i = 0x8D82, kRgbaInteger = 0x8D99, kR16ui = 0x8234, kR8ui = 0x8232, kRedInteger = 0x8D94;
constexpr GLenum kVertexShader = 0x8B31, kFragmentShader = 0x8B30, kCompileStatus = 0x8B81, kLinkStatus = 0x8B82;
constexpr GLenum kInfoLogLength = 0x8B84, kCurrentProgram = 0x8B8D, kActiveTexture = 0x84E0, kTexture0 = 0x84C0;
constexpr GLenum kVertexArrayBinding = 0x85B5, kPixelUnpackBuffer = 0x88EC, kPixelUnpackBufferBinding = 0x88EF;
constexpr GLenum kMaxTextureImageUnits = 0x8872, kFramebufferSrgb = 0x8DB9, kRasterizerDiscard = 0x8C89;
constexpr GLenum kClampToEdge = 0x812F;

// Makes one triangle from the vertex number alone, so no vertex buffer is needed. Vertices 0, 1
// and 2 land on (-1, -1), (3, -1) and (-1, 3), which covers the whole viewport; the scissor box
// then cuts it to the wanted rows.
const char* kVertexSource = R"(#version 130
void main() {
    int i = gl_VertexID;
    gl_Position = vec4(float((2 * i) & 2) * 2.0 - 1.0, float(i & 2) * 2.0 - 1.0, 0.0, 1.0);
}
)";

// One output pixel: the native pixel's two front-most candidates, the affine layers sampled at
// this sub-pixel, the colour effects, the 5-to-8-bit widening and the optional grading.
const char* kFragmentSource = R"(#version 130
uniform isampler2D top_plane;
uniform isampler2D second_plane;
uniform isampler2D metadata;
uniform usampler2D palette_plane;
uniform usampler2D surface0;
uniform usampler2D surface1;
uniform sampler2D grading;
uniform ivec2 source_size;
uniform ivec2 output_size;
uniform int scale;
uniform int graded;
out vec4 result;

int tdiv(int a, int b) { int q = abs(a) / abs(b); return ((a < 0) != (b < 0)) ? -q : q; }
int fdiv256(int a) { return a >= 0 ? a / 256 : -((255 - a) / 256); }

struct Px { int colour; int key; int layer; int first; int second; int valid; };

Px unpack(ivec4 t) {
    Px p;
    p.colour = t.x; p.key = t.y; p.layer = t.z & 7; p.first = (t.z >> 3) & 1; p.second = (t.z >> 4) & 1;
    p.valid = (t.z >> 5) & 1;
    return p;
}

ivec3 split(int c) { return ivec3(c & 31, (((c >> 5) & 31) << 1) | ((c >> 15) & 1), (c >> 10) & 31); }
int join(ivec3 c) { return c.x | ((c.y >> 1) << 5) | (c.z << 10); }

int blend(int a, int b, int eva, int evb) {
    ivec3 x = split(a), y = split(b);
    ivec3 r = (x * eva + y * evb + 8) >> 4;
    return join(min(r, ivec3(31, 63, 31)));
}
int brighten(int c, int evy) { ivec3 x = split(c); return join(x + (((ivec3(31, 63, 31) - x) * evy + 8) >> 4)); }
int darken(int c, int evy) { ivec3 x = split(c); return join(x - ((x * evy + 7) >> 4)); }

vec4 emit(ivec3 rgb8) {
    if (graded != 0) {
        int index = (rgb8.x >> 3) | ((rgb8.y >> 3) << 5) | ((rgb8.z >> 3) << 10);
        return vec4(texelFetch(grading, ivec2(index & 255, index >> 8), 0).rgb, 1.0);
    }
    return vec4(vec3(rgb8) / 255.0, 1.0);
}
ivec3 widen(int c) { ivec3 v = ivec3(c & 31, (c >> 5) & 31, (c >> 10) & 31); return (v << 3) | (v >> 2); }

uint surface_at(int layer, ivec2 p) {
    return layer == 0 ? texelFetch(surface0, p, 0).r : texelFetch(surface1, p, 0).r;
}

// Samples affine layer i at (u, v) in 1/256 pixel; false when transparent.
bool sample_layer(int i, int y, int bgcnt, int u, int v, bool filtering, out int colour) {
    int n = 128 << ((bgcnt >> 14) & 3);
    bool wrap = (bgcnt & 0x2000) != 0;
    int x = fdiv256(u), yy = fdiv256(v);
    if (wrap) { x &= n - 1; yy &= n - 1; }
    else if (x < 0 || x >= n || yy < 0 || yy >= n) return false;
    uint idx = surface_at(i, ivec2(x, yy));
    if (idx == 0u) return false;
    int c00 = int(texelFetch(palette_plane, ivec2(int(idx), y), 0).r);
    colour = c00;
    if (!filtering) return true;
    int x1 = x + 1, y1 = yy + 1;
    if (wrap) { x1 &= n - 1; y1 &= n - 1; }
    else if (x1 == n || y1 == n) return true;
    uint i10 = surface_at(i, ivec2(x1, yy)), i01 = surface_at(i, ivec2(x, y1)), i11 = surface_at(i, ivec2(x1, y1));
    if (i10 == 0u || i01 == 0u || i11 == 0u) return true;
    int c10 = int(texelFetch(palette_plane, ivec2(int(i10), y), 0).r);
    int c01 = int(texelFetch(palette_plane, ivec2(int(i01), y), 0).r);
    int c11 = int(texelFetch(palette_plane, ivec2(int(i11), y), 0).r);
    int fx = u & 255, fy = v & 255;
    int w00 = (256 - fx) * (256 - fy), w10 = fx * (256 - fy), w01 = (256 - fx) * fy, w11 = fx * fy;
    ivec3 a = ivec3(c00 & 31, (c00 >> 5) & 31, (c00 >> 10) & 31), b = ivec3(c10 & 31, (c10 >> 5) & 31, (c10 >> 10) & 31);
    ivec3 c = ivec3(c01 & 31, (c01 >> 5) & 31, (c01 >> 10) & 31), d = ivec3(c11 & 31, (c11 >> 5) & 31, (c11 >> 10) & 31);
    ivec3 s = (a * w00 + b * w10 + c * w01 + d * w11 + 32768) >> 16;
    s &= 31;
    colour = s.x | (s.y << 5) | (s.z << 10);
    return true;
}

void insert(inout Px top, inout Px second, Px c) {
    if (c.key < top.key) { second = top; top = c; }
    else if (c.key < second.key) { second = c; }
}

void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    if (source_size.x != output_size.x) p.x = p.x * (source_size.x / output_size.x) + p.x * (source_size.x % output_size.x) / output_size.x;
    if (source_size.y != output_size.y) p.y = p.y * (source_size.y / output_size.y) + p.y * (source_size.y % output_size.y) / output_size.y;
    ivec2 nat = p / scale;
    int sx = p.x - nat.x * scale, sy = p.y - nat.y * scale;
    ivec4 config = texelFetch(metadata, ivec2(0, nat.y), 0);
    ivec4 extra = texelFetch(metadata, ivec2(1, nat.y), 0);
    ivec4 t = texelFetch(top_plane, nat, 0);
    if (config.x == 2) { result = emit(ivec3(t.w & 255, (t.w >> 8) & 255, (t.w >> 16) & 255)); return; }
    if (((t.z >> 14) & 1) != 0) { result = emit(ivec3(0)); return; }
    Px top = unpack(t), second = unpack(texelFetch(second_plane, nat, 0));
    int wm = (t.z >> 8) & 63;
    int left = config.y, bldcnt = config.z, bldalpha = config.w;
    // The layers change this pixel only when one comes in front of it, or when the front pixel
    // may blend with what lies under it; otherwise nothing is sampled.
    ivec4 a0 = texelFetch(metadata, ivec2(2, nat.y), 0), a1 = texelFetch(metadata, ivec2(5, nat.y), 0);
    bool need = (((bldcnt >> 6) & 3) == 1 || top.layer == 4) && top.first != 0;
    need = need || (a0.x != 0 && (wm & 4) != 0 && (a0.y & 3) * 256 + 130 < top.key);
    need = need || (a1.x != 0 && (wm & 8) != 0 && (a1.y & 3) * 256 + 131 < top.key);
    for (int i = 0; i < 2 && need; ++i) {
        ivec4 a = i == 0 ? a0 : a1;
        if (a.x == 0 || ((wm >> (2 + i)) & 1) == 0) continue;
        ivec4 b = texelFetch(metadata, ivec2(3 + 3 * i, nat.y), 0);
        ivec4 c = texelFetch(metadata, ivec2(4 + 3 * i, nat.y), 0);
        int pa = b.x + tdiv(sy * c.x, scale), pc = b.y + tdiv(sy * c.y, scale);
        int u = a.z + tdiv(sy * b.z, scale) - pa * left + nat.x * pa + tdiv(pa * sx, scale);
        int v = a.w + tdiv(sy * b.w, scale) - pc * left + nat.x * pc + tdiv(pc * sx, scale);
        int colour;
        if (!sample_layer(i, nat.y, a.y, u, v, extra.y != 0, colour)) continue;
        Px cand;
        cand.colour = colour; cand.key = (a.y & 3) * 256 + 130 + i; cand.layer = 2 + i;
        cand.first = (wm & 0x20) != 0 ? (bldcnt >> (2 + i)) & 1 : 0;
        cand.second = (bldcnt >> (10 + i)) & 1; cand.valid = 1;
        insert(top, second, cand);
    }
    int mode = (bldcnt >> 6) & 3;
    int eva = min(bldalpha & 31, 16), evb = min((bldalpha >> 8) & 31, 16), evy = min(extra.x, 16);
    int colour = top.colour;
    if (top.layer == 4 || mode == 1) {
        if (top.first != 0) {
            if (second.valid != 0 && second.second != 0 && !(top.layer == 4 && second.layer == 4))
                colour = blend(top.colour, second.colour, eva, evb);
            else if (mode == 2) colour = brighten(top.colour, evy);
            else if (mode == 3) colour = darken(top.colour, evy);
        }
    } else if ((mode == 2 || mode == 3) && top.first != 0) {
        colour = mode == 2 ? brighten(top.colour, evy) : darken(top.colour, evy);
    }
    result = emit(widen(colour));
}
)";

// The GL texture made from one affine surface, kept between frames while rows still use that
// surface.
struct CachedSurface {
    // Weak, so the cache does not keep pixels alive, and so surface_texture can tell a living
    // surface from a new one placed at a freed address.
    std::weak_ptr<const Surface> surface;
    GLuint texture = 0;
    // The use_stamp of the last render that used this entry; hd_gpu_render drops entries whose
    // stamp is older.
    uint64_t stamp = 0;
};

}  // namespace

// Everything one box owns: GL names, the SDL target, the surface cache and the staging arrays. The
// SDL renderer, the context and bind_texture are borrowed.
struct HdGpuRenderer {
    Gl gl;
    SDL_Renderer* renderer = nullptr;
    // Taken at creation and compared before GL work, because the names below mean nothing in
    // another context.
    SDL_GLContext context = nullptr;
    // It has to outlive this object unless context_gone is set, since make_current binds it during
    // deletion.
    SDL_Texture* bind_texture = nullptr;  // the caller's texture, to make the context current
    GLuint program = 0, vao = 0;
    // The index is also the texture unit: 0 top plane, 1 second plane, 2 metadata, 3 palettes, 4
    // and 5 blank surfaces, 6 grading table.
    GLuint textures[7] = {};
    // Largest texture side allowed. It bounds the frame size, the affine surfaces and the target.
    uint32_t limit = 0;
    SDL_Texture* target = nullptr;
    // requested is scale times the frame size and target is what was allocated, which may be
    // smaller after halving.
    uint32_t target_w = 0, target_h = 0, requested_w = 0, requested_h = 0;
    // Size the plane textures currently have. Zero at first, so the first render allocates them
    // instead of updating.
    uint32_t planes_w = 0, planes_h = 0;
    // Once set it stays set for the life of this object; a fresh renderer is the way back.
    bool lost = false;
    // Tells hd_gpu_renderer_delete to make no GL calls, as the names went away with the context.
    bool context_gone = false;
    uint64_t frames = 0, surface_uploads = 0, use_stamp = 0;
    // Keyed by the surface's address, which can be reused after a free; surface_texture checks for
    // that.
    std::unordered_map<const void*, CachedSurface> cache;
    // Kept between frames so their memory is reused; hd_gpu_stage_frame refills them for each
    // render.
    std::vector<int32_t> top, second, meta;
    std::vector<uint16_t> palette;
};

namespace {

// The GL state SDL's own rendering relies on, saved around each render.
struct SavedGl {
    GLint program = 0, active = 0, vao = 0, unpack = 0;
    GLint viewport[4] = {}, scissor[4] = {};
    GLboolean mask[4] = {};
    GLboolean enabled[8] = {};
    GLint store[6] = {};
    // The 2D texture bound on each of units 0 to 6, the ones the shader's samplers use.
    GLint bound[7] = {};
};
// Switched off while drawing, since blending, dithering or sRGB conversion would change the exact
// colours the shader writes and the tests could drop pixels. hd_gpu_render turns the scissor test
// back on for its bands.
constexpr GLenum kCaps[8] = {GL_BLEND,   GL_SCISSOR_TEST, GL_DEPTH_TEST,       GL_STENCIL_TEST,
                             GL_CULL_FACE, GL_DITHER,     kFramebufferSrgb, kRasterizerDiscard};
// Alignment has to stay first: save_gl sets entry 0 to 1 and loops over the rest setting them to
// 0.
constexpr GLenum kStores[6] = {GL_UNPACK_ALIGNMENT, GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_PIXELS,
                               GL_UNPACK_SKIP_ROWS, GL_UNPACK_SWAP_BYTES, GL_UNPACK_LSB_FIRST};

// Does two jobs: records the state, then sets neutral values for uploads and drawing. Pair it with
// hd_gpu_restore_gl_state on the path out, or SDL goes on drawing with these settings.
void save_gl(const Gl& gl, SavedGl& s) {
    gl.glGetIntegerv(kCurrentProgram, &s.program);
    // Read before the loop below, which moves the active unit in order to query each binding.
    gl.glGetIntegerv(kActiveTexture, &s.active);
    gl.glGetIntegerv(kVertexArrayBinding, &s.vao);
    gl.glGetIntegerv(kPixelUnpackBufferBinding, &s.unpack);
    gl.glGetIntegerv(GL_VIEWPORT, s.viewport);
    gl.glGetIntegerv(GL_SCISSOR_BOX, s.scissor);
    gl.glGetBooleanv(GL_COLOR_WRITEMASK, s.mask);
    for (int i = 0; i < 8; ++i) s.enabled[i] = gl.glIsEnabled(kCaps[i]);
    for (int i = 0; i < 6; ++i) gl.glGetIntegerv(kStores[i], &s.store[i]);
    for (int i = 0; i < 7; ++i) {
        gl.glActiveTexture(kTexture0 + GLenum(i));
        gl.glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.bound[i]);
    }
    // With an unpack buffer bound, GL would take the data pointers given to texture uploads as
    // offsets into that buffer.
    gl.glBindBuffer(kPixelUnpackBuffer, 0);
    // The staged arrays and surfaces are tightly packed, with no padding at row ends.
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int i = 1; i < 6; ++i) gl.glPixelStorei(kStores[i], 0);
    for (GLenum cap : kCaps) gl.glDisable(cap);
    gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

// Undoes save_gl from the same record. It also resets the program, vertex array and viewport,
// which save_gl records but leaves for the caller to change.
void hd_gpu_restore_gl_state(const Gl& gl, const SavedGl& s) {
    for (int i = 0; i < 7; ++i) {
        gl.glActiveTexture(kTexture0 + GLenum(i));
        gl.glBindTexture(GL_TEXTURE_2D, GLuint(s.bound[i]));
    }
    for (int i = 0; i < 6; ++i) gl.glPixelStorei(kStores[i], s.store[i]);
    for (int i = 0; i < 8; ++i) s.enabled[i] ? gl.glEnable(kCaps[i]) : gl.glDisable(kCaps[i]);
    gl.glColorMask(s.mask[0], s.mask[1], s.mask[2], s.mask[3]);
    gl.glScissor(s.scissor[0], s.scissor[1], s.scissor[2], s.scissor[3]);
    gl.glViewport(s.viewport[0], s.viewport[1], s.viewport[2], s.viewport[3]);
    gl.glBindBuffer(kPixelUnpackBuffer, GLuint(s.unpack));
    gl.glBindVertexArray(GLuint(s.vao));
    // Comes after the texture loop, which leaves unit 6 active.
    gl.glActiveTexture(GLenum(s.active));
    gl.glUseProgram(GLuint(s.program));
}

// Gives a texture new storage and fills it from data, or leaves the contents undefined when data
// is null. The texture stays bound on the given unit, replacing what was there, so callers must
// bind what they need afterwards.
void hd_gpu_alloc_texture(const Gl& gl, int unit, GLuint tex, GLint internal, int w, int h, GLenum format, GLenum type,
                          const void* data) {
    gl.glActiveTexture(kTexture0 + GLenum(unit));
    gl.glBindTexture(GL_TEXTURE_2D, tex);
    // Just level 0 exists, and integer textures cannot be filtered linearly. GL's default
    // minifying filter expects mipmaps, which would leave the texture incomplete and its fetches
    // useless.
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, kClampToEdge);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, kClampToEdge);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, format, type, data);
}

// Returns the shader name, or 0 after printing the log; a failed shader is already deleted, so the
// caller has nothing to free for it.
GLuint hd_gpu_compile_shader(const Gl& gl, GLenum kind, const char* source) {
    GLuint s = gl.glCreateShader(kind);
    gl.glShaderSource(s, 1, &source, nullptr);
    gl.glCompileShader(s);
    GLint ok = 0;
    gl.glGetShaderiv(s, kCompileStatus, &ok);
    if (ok) return s;
    // Zeroed, so a driver that writes no log still leaves a valid empty string to print.
    char log[4097] = {};
    gl.glGetShaderInfoLog(s, 4096, nullptr, log);
    std::fprintf(stderr, "hd_gpu: shader unavailable: %s\n", log);
    std::fflush(stderr);
    gl.glDeleteShader(s);
    return 0;
}

// Binding a texture makes SDL switch to its renderer's context. The binding itself is not wanted,
// so it is undone at once while the context stays current.
bool make_current(HdGpuRenderer& r) {
    if (!r.bind_texture) return false;
    if (SDL_GL_BindTexture(r.bind_texture, nullptr, nullptr) != 0) return false;
    SDL_GL_UnbindTexture(r.bind_texture);
    return true;
}

// Also serves as the cleanup for a half-built renderer from hd_gpu_create: null and zero names are
// skipped here or ignored by GL.
void hd_gpu_renderer_delete(HdGpuRenderer* r) {
    if (!r) return;
    // GL names are deleted only in the context that made them. When resolve() failed, context is
    // still null and cannot match, which keeps the null function pointers from being called.
    if (!r->context_gone && make_current(*r) && SDL_GL_GetCurrentContext() == r->context) {
        const Gl& gl = r->gl;
        for (auto& [key, c] : r->cache)
            if (c.texture) gl.glDeleteTextures(1, &c.texture);
        gl.glDeleteTextures(7, r->textures);
        if (r->vao) gl.glDeleteVertexArrays(1, &r->vao);
        if (r->program) gl.glDeleteProgram(r->program);
    }
    // The target belongs to SDL's renderer and is released through SDL, whatever the context test
    // above decided.
    if (r->target) SDL_DestroyTexture(r->target);
    if (r->frames) {
        std::fprintf(stderr, "hd_gpu: frames=%llu surface_uploads=%llu\n", (unsigned long long)r->frames,
                     (unsigned long long)r->surface_uploads);
        std::fflush(stderr);
    }
    delete r;
}

bool in_range(int64_t v, int64_t m) { return v >= -m && v <= m; }

// The checks and the staging arrays of one frame, before any GL call.
bool hd_gpu_stage_frame(HdGpuRenderer& r, const Frame& f, bool fill) {
    // The scale minimum of 2 also keeps the division by scale - 1 below from dividing by zero. The
    // row count must equal the height because rows are indexed by y.
    if (f.width < 240 || f.width > 1280 || f.height < 160 || f.height > 864 || f.scale < 2 || f.scale > 128 ||
        f.rows.size() != f.height || std::max(f.width, f.height) > r.limit)
        return false;
    const size_t w = f.width, h = f.height;
    // Zeroing first means an affine layer that is not valid reads as 0 in the metadata, and the
    // shader skips it. With fill false the arrays stay as they are and the function just checks.
    if (fill) {
        r.top.assign(w * h * 4, 0);
        r.second.assign(w * h * 4, 0);
        r.meta.assign(8 * h * 4, 0);
        r.palette.assign(256 * h, 0);
    }
    // The shader multiplies a step by a sub-row of up to scale - 1 in 32-bit integers. At scale
    // 128 the limit is 0x7FFFFFFF / 127 = 16909320, and 127 times that still fits; up to scale 16
    // the fixed cap 0x8000000 is the smaller one.
    const int64_t step_max = std::min<int64_t>(0x7FFFFFFF / int64_t(f.scale - 1), 0x8000000);
    for (size_t y = 0; y < h; ++y) {
        const Row& d = f.rows[y];
        // A metadata row is 8 texels of 4 integers, hence 32. Texel 0 holds kind to bldalpha,
        // texel 1 holds evy and the filter flag, and three texels follow for each affine layer.
        int32_t* meta = fill ? &r.meta[y * 32] : nullptr;
        if (fill) {
            meta[0] = int32_t(d.kind);
            meta[1] = int32_t(d.line_left);
            meta[2] = d.bldcnt;
            meta[3] = d.bldalpha;
            meta[4] = int32_t(d.evy);
            meta[5] = d.affine_filter;
        }
        // A row of this kind already holds final RGB, so it needs no layers or palette. The shader
        // sends it straight to the output step, which may still grade it.
        if (d.kind == 2) {
            if (d.rgb.size() != w * 3) return false;
            if (fill)
                for (size_t x = 0; x < w; ++x)
                    r.top[(y * w + x) * 4 + 3] =
                        int32_t(d.rgb[x * 3] | d.rgb[x * 3 + 1] << 8 | d.rgb[x * 3 + 2] << 16);
            continue;
        }
        if (d.kind != 1) return false;
        // The packing loop below indexes these arrays up to w, so a shorter one would be read past
        // its end.
        if (d.line_left > w || d.evy > 16 || d.top_row.size() != w || d.second_row.size() != w ||
            d.window_masks.size() != w || d.black_pixels.size() != w)
            return false;
        // The layer number is packed into three bits, directly below the first-target flag, so a
        // value of 8 or more would spill into the flags.
        for (size_t x = 0; x < w; ++x)
            if (d.top_row[x].layer > 5 || d.second_row[x].layer > 5) return false;
        for (int i = 0; i < 2; ++i) {
            const gba::HdAffineLine& l = d.layers[i];
            if (!l.valid) continue;
            // Bits 14 and 15 of bgcnt choose the side: 0x8000 gives 128 << 2 = 512. The shader
            // works out the same number, so the surface must really have that size.
            const uint32_t side = 128u << (l.bgcnt >> 14);
            const auto& s = d.surfaces[i];
            // The pixel count matters for the upload, where GL reads side * side bytes with no
            // length to stop it.
            if (l.layer != uint32_t(i) || !s || s->size != side || side > r.limit ||
                s->pixels.size() != size_t(side) * side)
                return false;
            // These limits keep the shader's sums inside 32 bits. pa plus its change is at most
            // 0x8000 + 0xFFFF = 98303, and times 1280 columns that is about 126 million; with x0
            // up to 2^29 and the step term, the total stays below 2^31.
            if (!in_range(l.x0, 1 << 29) || !in_range(l.y0, 1 << 29) || !in_range(l.pa, 0x8000) ||
                !in_range(l.pc, 0x8000) || !in_range(l.step_x, step_max) || !in_range(l.step_y, step_max) ||
                !in_range(l.dpa, 0xFFFF) || !in_range(l.dpc, 0xFFFF))
                return false;
            if (fill) {
                // Layer 0 starts at integer 8, which is texel 2, and layer 1 at integer 20, texel
                // 5. The shader fetches those positions, so a change of layout has to be made on
                // both sides.
                int32_t* m = meta + 8 + 12 * i;
                m[0] = 1;
                m[1] = l.bgcnt;
                m[2] = int32_t(l.x0);
                m[3] = int32_t(l.y0);
                m[4] = int32_t(l.pa);
                m[5] = int32_t(l.pc);
                m[6] = int32_t(l.step_x);
                m[7] = int32_t(l.step_y);
                m[8] = int32_t(l.dpa);
                m[9] = int32_t(l.dpc);
            }
        }
        if (!fill) continue;
        // 512 bytes are 256 colours of 16 bits. Each row carries its own palette, so colours may
        // differ from row to row.
        std::memcpy(&r.palette[y * 256], d.palette, 512);
        for (size_t x = 0; x < w; ++x) {
            const gba::LayerPixel& t = d.top_row[x];
            const gba::LayerPixel& s = d.second_row[x];
            int32_t* tp = &r.top[(y * w + x) * 4];
            int32_t* sp = &r.second[(y * w + x) * 4];
            tp[0] = t.colour;
            tp[1] = t.key;
            // Bits 0 to 2 are the layer, 3 first target, 4 second target, 5 valid, 8 to 13 the
            // window mask and 14 black. Layer 2 as a valid first target is 2 + 8 + 32 = 42; a full
            // mask adds 63 << 8 = 16128. The shader's unpack and main read these positions.
            tp[2] = t.layer | (t.first_target ? 8 : 0) | (t.second_target ? 16 : 0) | (t.valid ? 32 : 0) |
                    (d.window_masks[x] & 63) << 8 | (d.black_pixels[x] ? 1 << 14 : 0);
            // No mask or black bit here, because the shader takes those from the top plane.
            sp[0] = s.colour;
            sp[1] = s.key;
            sp[2] = s.layer | (s.first_target ? 8 : 0) | (s.second_target ? 16 : 0) | (s.valid ? 32 : 0);
        }
    }
    return true;
}

// Returns the texture for a surface, uploading on first use. The cache goes by identity and does
// not compare pixels, so a surface must not change after it was first drawn.
GLuint surface_texture(HdGpuRenderer& r, const std::shared_ptr<const Surface>& s) {
    if (!s) return r.textures[4];
    auto it = r.cache.find(s.get());
    if (it != r.cache.end()) {
        // An entry counts just while its surface is alive. If that one was freed and a new surface
        // got the same address, the old texture shows other pixels, so it is deleted and a new one
        // made.
        auto alive = it->second.surface.lock();
        if (alive && alive.get() == s.get()) {
            it->second.stamp = r.use_stamp;
            return it->second.texture;
        }
        r.gl.glDeleteTextures(1, &it->second.texture);
        r.cache.erase(it);
    }
    CachedSurface c;
    c.surface = s;
    c.stamp = r.use_stamp;
    r.gl.glGenTextures(1, &c.texture);
    // Uploads through unit 4 and leaves the texture bound there, so hd_gpu_render looks up both
    // surfaces before it binds either.
    hd_gpu_alloc_texture(r.gl, 4, c.texture, GLint(kR8ui), int(s->size), int(s->size), kRedInteger, GL_UNSIGNED_BYTE,
                         s->pixels.data());
    ++r.surface_uploads;
    r.cache.emplace(s.get(), c);
    return c.texture;
}

}  // namespace

// Runs the normal deletion, which makes GL calls, so the texture given to hd_gpu_create must still
// exist here unless the box was emptied earlier.
HdGpuBox::~HdGpuBox() { hd_gpu_destroy(*this); }

// Fills an empty box. A box that already has a renderer is left alone and the arguments are
// ignored; the result then says whether that renderer still works.
bool hd_gpu_create(HdGpuBox& box, SDL_Renderer* renderer, SDL_Texture* texture) {
    if (box.renderer) return !box.renderer->lost;
    SDL_RendererInfo info;
    // The drawing shares the context of SDL's "opengl" backend, so the other backends are refused,
    // as is one that cannot render into textures.
    if (!renderer || !texture || SDL_GetRendererInfo(renderer, &info) != 0 || !info.name ||
        std::strcmp(info.name, "opengl") != 0 || !(info.flags & SDL_RENDERER_TARGETTEXTURE))
        return false;
    // Binding makes SDL's context current, which the function lookup and the context query below
    // depend on.
    if (SDL_GL_BindTexture(texture, nullptr, nullptr) != 0) return false;
    SDL_GL_UnbindTexture(texture);
    auto* r = new HdGpuRenderer;
    r->renderer = renderer;
    r->bind_texture = texture;
    // Used for failures once r exists: frees what has been built so far and leaves the box empty.
    auto fail = [&] {
        hd_gpu_renderer_delete(r);
        return false;
    };
    if (!r->gl.resolve()) return fail();
    const Gl& gl = r->gl;
    // Set only after resolve() succeeded, because hd_gpu_renderer_delete takes a matching context
    // as proof that the GL functions can be called.
    r->context = SDL_GL_GetCurrentContext();
    const char* version = reinterpret_cast<const char*>(gl.glGetString(GL_VERSION));
    GLint units = 0, max_size = 0;
    gl.glGetIntegerv(kMaxTextureImageUnits, &units);
    gl.glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    // A version string such as "4.6.0" starts with its major number, and atoi stops at the dot.
    // Seven units are needed for the seven samplers, and 1024 is the largest affine side, 128 <<
    // 3.
    if (!version || std::atoi(version) < 3 || units < 7 || max_size < 1024) return fail();
    r->limit = uint32_t(max_size);
    const GLuint vs = hd_gpu_compile_shader(gl, kVertexShader, kVertexSource);
    const GLuint fs = vs ? hd_gpu_compile_shader(gl, kFragmentShader, kFragmentSource) : 0;
    if (!vs || !fs) {
        // The renderer does not hold the shaders, so a vertex shader left over from a failed
        // fragment shader has to be deleted here.
        if (vs) gl.glDeleteShader(vs);
        return fail();
    }
    r->program = gl.glCreateProgram();
    gl.glAttachShader(r->program, vs);
    gl.glAttachShader(r->program, fs);
    // Has to come before linking, because the output binding takes effect when the program links.
    gl.glBindFragDataLocation(r->program, 0, "result");
    gl.glLinkProgram(r->program);
    // An attached shader is only marked for deletion and lives on until the program goes, so there
    // is nothing to clean up later.
    gl.glDeleteShader(vs);
    gl.glDeleteShader(fs);
    GLint linked = 0;
    gl.glGetProgramiv(r->program, kLinkStatus, &linked);
    if (!linked) {
        char log[4097] = {};
        gl.glGetProgramInfoLog(r->program, 4096, nullptr, log);
        std::fprintf(stderr, "hd_gpu: link unavailable: %s\n", log);
        std::fflush(stderr);
        return fail();
    }
    gl.glGenTextures(7, r->textures);
    gl.glGenVertexArrays(1, &r->vao);
    // The program and object names were made without touching SDL's bindings; the uploads below do
    // touch them, so the saved state wraps just those.
    SavedGl saved;
    save_gl(gl, saved);
    const uint8_t zero = 0;
    // One texel of index 0, which the shader treats as transparent. These stand in on units 4 and
    // 5 for rows without an affine surface.
    hd_gpu_alloc_texture(gl, 4, r->textures[4], GLint(kR8ui), 1, 1, kRedInteger, GL_UNSIGNED_BYTE, &zero);
    hd_gpu_alloc_texture(gl, 5, r->textures[5], GLint(kR8ui), 1, 1, kRedInteger, GL_UNSIGNED_BYTE, &zero);
    // 256 * 128 = 32768 entries, one for each 15-bit colour. Colour 1000 sits at column 1000 & 255
    // = 232, row 1000 >> 8 = 3. The contents arrive with a graded render.
    hd_gpu_alloc_texture(gl, 6, r->textures[6], GL_RGB8, 256, 128, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
    hd_gpu_restore_gl_state(gl, saved);
    if (GLenum e = gl.glGetError(); e != GL_NO_ERROR) {
        std::fprintf(stderr, "hd_gpu: initialization GL error=0x%x\n", e);
        std::fflush(stderr);
        return fail();
    }
    std::fprintf(stderr, "hd_gpu: available GL=%s renderer=%s limit=%u\n", version,
                 reinterpret_cast<const char*>(gl.glGetString(GL_RENDERER)), r->limit);
    std::fflush(stderr);
    hd_gpu_destroy(box);
    box.renderer = r;
    return true;
}

// Returns the target texture, which stays owned by the renderer and is overwritten by the next
// render. A frame that fails the checks gives null without marking the renderer lost, so a later
// frame can still be drawn.
SDL_Texture* hd_gpu_render(HdGpuBox& box, const Frame& f, const HdGradingTable* grading) {
    HdGpuRenderer* r = box.renderer;
    if (!r || r->lost || !hd_gpu_stage_frame(*r, f, true)) return nullptr;
    const Gl& gl = r->gl;
    const uint64_t req_w64 = uint64_t(f.scale) * f.width, req_h64 = uint64_t(f.scale) * f.height;
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(r->renderer, &info);
    // SDL may report 0 when it knows no maximum; the GL limit then counts alone.
    const uint64_t max_w = std::min<uint64_t>(r->limit, info.max_texture_width > 0 ? uint64_t(info.max_texture_width) : r->limit);
    const uint64_t max_h = std::min<uint64_t>(r->limit, info.max_texture_height > 0 ? uint64_t(info.max_texture_height) : r->limit);
    uint64_t tw = req_w64, th = req_h64;
    // Halving both sides keeps the shape: 240 x 160 at scale 128 asks for 30720 x 20480, and under
    // a limit of 16384 becomes 15360 x 10240.
    while (tw > max_w || th > max_h) {
        tw = std::max<uint64_t>(1, tw / 2);
        th = std::max<uint64_t>(1, th / 2);
    }
    // Compares the requested size, not the allocated one. Otherwise a target that had to shrink
    // would be created anew for each frame.
    if (!r->target || r->requested_w != req_w64 || r->requested_h != req_h64) {
        if (r->target) SDL_DestroyTexture(r->target);
        r->target = nullptr;
        for (;;) {
            // Creation can fail for lack of memory even within the limits, so the size is halved
            // until it works; failure at 1 x 1 marks the renderer lost.
            r->target = SDL_CreateTexture(r->renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_TARGET, int(tw), int(th));
            if (r->target) break;
            if (tw == 1 && th == 1) {
                r->lost = true;
                return nullptr;
            }
            tw = std::max<uint64_t>(1, tw / 2);
            th = std::max<uint64_t>(1, th / 2);
        }
        // Copying the target then replaces the pixels below it instead of mixing by alpha.
        SDL_SetTextureBlendMode(r->target, SDL_BLENDMODE_NONE);
        r->target_w = uint32_t(tw);
        r->target_h = uint32_t(th);
        r->requested_w = uint32_t(req_w64);
        r->requested_h = uint32_t(req_h64);
        std::fprintf(stderr, "hd_gpu: target requested=%ux%u allocated=%ux%u scale=%u\n", unsigned(req_w64),
                     unsigned(req_h64), r->target_w, r->target_h, f.scale);
        std::fflush(stderr);
    }
    SDL_Texture* previous = SDL_GetRenderTarget(r->renderer);
    // SDL queues its drawing. The flush sends the queue to GL before the direct calls below, so
    // the two do not mix out of order.
    if (SDL_SetRenderTarget(r->renderer, r->target) != 0 || SDL_RenderFlush(r->renderer) != 0) {
        SDL_SetRenderTarget(r->renderer, previous);
        return nullptr;
    }
    // The program and textures exist in the creation context, so a different one makes this
    // renderer useless for good.
    if (SDL_GL_GetCurrentContext() != r->context) {
        SDL_SetRenderTarget(r->renderer, previous);
        r->lost = true;
        return nullptr;
    }
    SavedGl saved;
    save_gl(gl, saved);
    ++r->use_stamp;
    const int w = int(f.width), h = int(f.height);
    // The plane sizes depend on width and height alone, so with both unchanged the existing
    // storage can be updated in place.
    const bool same = r->planes_w == f.width && r->planes_h == f.height;
    auto upload = [&](int unit, GLint internal, int tw2, int th2, GLenum format, GLenum type, const void* data) {
        if (same) {
            gl.glActiveTexture(kTexture0 + GLenum(unit));
            gl.glBindTexture(GL_TEXTURE_2D, r->textures[unit]);
            gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, tw2, th2, format, type, data);
        } else {
            hd_gpu_alloc_texture(gl, unit, r->textures[unit], internal, tw2, th2, format, type, data);
        }
    };
    upload(0, GLint(kRgba32i), w, h, kRgbaInteger, GL_INT, r->top.data());
    upload(1, GLint(kRgba32i), w, h, kRgbaInteger, GL_INT, r->second.data());
    upload(2, GLint(kRgba32i), 8, h, kRgbaInteger, GL_INT, r->meta.data());
    upload(3, GLint(kR16ui), 256, h, kRedInteger, GL_UNSIGNED_SHORT, r->palette.data());
    r->planes_w = f.width;
    r->planes_h = f.height;
    int graded = 0;
    // The table must hold 256 * 128 * 3 = 98304 bytes. It is sent again with each graded render;
    // without one, graded stays 0 and the shader does not read unit 6.
    if (grading && !grading->disabled && grading->rgb) {
        gl.glActiveTexture(kTexture0 + 6);
        gl.glBindTexture(GL_TEXTURE_2D, r->textures[6]);
        gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 256, 128, GL_RGB, GL_UNSIGNED_BYTE, grading->rgb);
        graded = 1;
    }
    gl.glUseProgram(r->program);
    gl.glBindVertexArray(r->vao);
    // The position in this list is the unit number, matching the order of r->textures.
    static const char* kSamplers[7] = {"top_plane", "second_plane", "metadata", "palette_plane",
                                       "surface0",  "surface1",     "grading"};
    for (int i = 0; i < 7; ++i) gl.glUniform1i(gl.glGetUniformLocation(r->program, kSamplers[i]), i);
    // When the target was shrunk, the shader maps output pixels back to requested ones: with 30720
    // requested and 15360 allocated, column 100 reads source column 200.
    gl.glUniform2i(gl.glGetUniformLocation(r->program, "source_size"), int(req_w64), int(req_h64));
    gl.glUniform2i(gl.glGetUniformLocation(r->program, "output_size"), int(r->target_w), int(r->target_h));
    gl.glUniform1i(gl.glGetUniformLocation(r->program, "scale"), int(f.scale));
    gl.glUniform1i(gl.glGetUniformLocation(r->program, "graded"), graded);
    gl.glViewport(0, 0, GLsizei(r->target_w), GLsizei(r->target_h));
    gl.glEnable(GL_SCISSOR_TEST);
    // Units 4 and 5 can hold one surface each per draw, so the frame is cut into runs of rows that
    // share the same pair. The other row differences come from the metadata and palette textures.
    for (uint32_t l0 = 0; l0 < f.height;) {
        // Rows without a valid layer in that slot compare as null, so they form a run of their own
        // or join others that lack it too.
        auto ref = [&](const Row& d, int i) -> const void* {
            return d.kind == 1 && d.layers[i].valid ? d.surfaces[i].get() : nullptr;
        };
        const void* a = ref(f.rows[l0], 0);
        const void* b = ref(f.rows[l0], 1);
        uint32_t l1 = l0 + 1;
        while (l1 < f.height && ref(f.rows[l1], 0) == a && ref(f.rows[l1], 1) == b) ++l1;
        const GLuint ta = a ? surface_texture(*r, f.rows[l0].surfaces[0]) : r->textures[4];
        const GLuint tb = b ? surface_texture(*r, f.rows[l0].surfaces[1]) : r->textures[5];
        gl.glActiveTexture(kTexture0 + 4);
        gl.glBindTexture(GL_TEXTURE_2D, ta);
        gl.glActiveTexture(kTexture0 + 5);
        gl.glBindTexture(GL_TEXTURE_2D, tb);
        const uint64_t H = r->target_h;
        // Rounds up, because an output row y reads native row y * height / H rounded down. With H
        // = 640 and 160 rows, rows 0 to 9 cover 0 to 40. One band's end is the next one's start,
        // so there is no gap or overlap.
        const uint64_t y0 = (H * l0 + f.height - 1) / f.height, y1 = (H * l1 + f.height - 1) / f.height;
        // With a shrunk target a band can be empty: at H = 80 for 160 rows, row 1 alone gives y0 =
        // y1 = 1.
        if (y1 > y0) {
            gl.glScissor(0, GLint(y0), GLsizei(r->target_w), GLsizei(y1 - y0));
            gl.glDrawArrays(GL_TRIANGLES, 0, 3);
        }
        l0 = l1;
    }
    // GL keeps an error until it is asked for, so this one check covers the uploads and the draws
    // above.
    const GLenum error = gl.glGetError();
    if (error != GL_NO_ERROR) {
        std::fprintf(stderr, "hd_gpu: render GL error=0x%x; portable fallback\n", error);
        std::fflush(stderr);
    }
    // Surfaces not used in this render lose their textures, which keeps GPU memory from growing as
    // the program makes new surfaces.
    for (auto it = r->cache.begin(); it != r->cache.end();) {
        if (it->second.stamp != r->use_stamp) {
            gl.glDeleteTextures(1, &it->second.texture);
            it = r->cache.erase(it);
        } else {
            ++it;
        }
    }
    // Goes before the SDL call below, so SDL finds the GL state it left when it switches targets.
    hd_gpu_restore_gl_state(gl, saved);
    const bool restored = SDL_SetRenderTarget(r->renderer, previous) == 0;
    // Failing to give SDL its old target back counts like a GL error: the renderer is lost and the
    // drawn frame is not returned.
    if (error == GL_NO_ERROR && restored) {
        ++r->frames;
        return r->target;
    }
    r->lost = true;
    return nullptr;
}

// Copies the last rendered target as tightly packed RGB, three bytes a pixel. The early exit
// leaves out untouched, while a failed read clears it; width and height may be null.
bool hd_gpu_read_back(HdGpuBox& box, std::vector<uint8_t>* out, int32_t* width, int32_t* height) {
    HdGpuRenderer* r = box.renderer;
    if (!out || !r || r->lost || !r->target) return false;
    SDL_Texture* previous = SDL_GetRenderTarget(r->renderer);
    bool ok = SDL_SetRenderTarget(r->renderer, r->target) == 0;
    out->resize(size_t(r->target_w) * r->target_h * 3);
    ok = ok && SDL_RenderReadPixels(r->renderer, nullptr, SDL_PIXELFORMAT_RGB24, out->data(), int(r->target_w * 3)) == 0;
    // Done on failure too, so the caller's render target is put back either way.
    SDL_SetRenderTarget(r->renderer, previous);
    if (!ok) {
        out->clear();
        return false;
    }
    if (width) *width = int32_t(r->target_w);
    if (height) *height = int32_t(r->target_h);
    return true;
}

bool hd_gpu_available(const HdGpuBox& box) { return box.renderer && !box.renderer->lost; }
// The allocated size, which may be smaller than scale times the frame, and 0 before the first
// target exists.
uint32_t hd_gpu_target_width(const HdGpuBox& box) { return box.renderer ? box.renderer->target_w : 0; }
uint32_t hd_gpu_target_height(const HdGpuBox& box) { return box.renderer ? box.renderer->target_h : 0; }
uint64_t hd_gpu_frames(const HdGpuBox& box) { return box.renderer ? box.renderer->frames : 0; }
uint64_t hd_gpu_surface_uploads(const HdGpuBox& box) { return box.renderer ? box.renderer->surface_uploads : 0; }

// Runs the frame checks without filling the arrays or calling GL. It does not look at lost, so a
// true result says that the frame fits, not that a render will succeed.
bool hd_gpu_stage_check(const HdGpuBox& box, const Frame& frame) {
    return box.renderer && hd_gpu_stage_frame(*box.renderer, frame, false);
}
// Affects the next checks and new targets. A target already made for the same requested size is
// kept, because hd_gpu_render does not compare the limit.
void hd_gpu_set_limit_for_testing(HdGpuBox& box, uint32_t limit) {
    if (box.renderer) box.renderer->limit = limit;
}

// Empties the box before deleting, so the box does not point at a dying renderer and hd_gpu_create
// can fill it again. Pass context_gone as true when the GL context no longer exists, so that no GL
// call is made.
void hd_gpu_set_lost(HdGpuBox& box, bool context_gone) {
    HdGpuRenderer* r = box.renderer;
    box.renderer = nullptr;
    if (!r) return;
    r->lost = true;
    r->context_gone = context_gone;
    hd_gpu_renderer_delete(r);
}

void hd_gpu_destroy(HdGpuBox& box) { hd_gpu_set_lost(box, false); }
// Forgets the pointer without freeing the renderer, unlike hd_gpu_destroy, so ownership must
// already lie elsewhere.
void hd_gpu_clear_box(HdGpuBox& box) { box.renderer = nullptr; }

}  // namespace vantor
