/* PakVista.dll: the decoder module of PakVista's sound player.
 *
 * A shared library (the file keeps the name "PakVista.dll" that the player
 * looks for in the program folder) that decodes sound files and plays them on
 * a thread of its own. The player binds the 41 entry points below by name at
 * run time (dlopen/dlsym) and creates one instance with ESInitModule.
 *
 * Types
 *   ESHandle   a 32-bit instance handle; 0 is never a valid handle.
 *   ESBool     a Boolean handed TO the module: 32 bits, only the low byte
 *              counts (0 false, anything else true).
 *   ESResult   a Boolean handed BACK by the module, as a result or through a
 *              pointer: one byte, 0 false, anything else true.
 *   Texts      zero-terminated 8-bit texts; an empty text is a pointer to "",
 *              never NULL. File names are handed to the system unchanged.
 *   User data  pointer-sized, handed back unchanged to the callbacks.
 *
 * Threads
 *   The entry points of one instance are called from one thread at a time
 *   (the player's); distinct instances are independent. A playing stream
 *   runs on a thread of the module: ESPlay returns at once; ESStop, ESClose
 *   and ESDeInitModule stop that thread and join it before they return.
 *   The output callbacks (mode ES_OUTPUT_CALLBACK) and the input callbacks
 *   (mode ES_INPUT_CALLBACK) are called on the module's threads: the input
 *   callbacks from ESOpen (caller's thread) and from the playing thread, the
 *   output callbacks from the playing thread only.
 *
 * Errors
 *   An entry that returns false records an error code, which ESLastError
 *   reports until the next refusal: the codes below, the same as the
 *   player's message table.
 *
 * Player modes (ESGetPlayerMode): the low byte is 0 while no stream is open.
 */
#ifndef PAKVISTA_DECODER_H
#define PAKVISTA_DECODER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t ESHandle;
typedef int32_t ESBool;
typedef uint8_t ESResult;

/* Error codes reported by ESLastError. */
enum {
    ES_ERR_NONE = 0,            /* No error */
    ES_ERR_NOT_IMPLEMENTED = 1, /* Requested operation is not implemented in the decoder */
    ES_ERR_MODE = 2,            /* Incorrect decoder mode (wrong state for the call) */
    ES_ERR_INTERNAL = 3,        /* Internal decoder error */
    ES_ERR_HANDLE = 4,          /* Invalid object handle passed to decoder */
    ES_ERR_INPUT = 5,           /* Input stream failure (missing, unreadable or damaged file) */
    ES_ERR_OUTPUT = 6,          /* Output device failure */
    ES_ERR_MEMORY = 7,          /* Not enough memory to perform an operation */
    ES_ERR_RESOURCES = 8,       /* Decoder failed to allocate resources (thread) */
    ES_ERR_CALLBACK = 9         /* One of callback functions needed to perform an operation not defined */
};

/* Input modes (ESSetInputMode). */
enum { ES_INPUT_FILE = 0, ES_INPUT_CALLBACK = 1 };
/* Output modes (ESSetOutputMode): 0 and 2 both play on the ALSA device named
 * by ESSetOutputDev ("default", or $PAKVISTA_AUDIO_DEVICE when set), 1 writes
 * a 16-bit WAV file named by ESSetOutputName, 3 hands the samples to the
 * output callbacks: OutputActionProc(true) before the first buffer, OutputProc
 * once per buffer, OutputActionProc(false) after the last one. Mode 3 needs
 * ESUseOutCB(true) and both output callbacks; without them ESPlay is refused
 * with code 9. */
enum { ES_OUTPUT_DEVICE = 0, ES_OUTPUT_FILE = 1, ES_OUTPUT_DEVICE2 = 2, ES_OUTPUT_CALLBACK = 3 };

/* Player modes (ESGetPlayerMode). */
enum {
    ES_MODE_CLOSED = 0,  /* no stream open */
    ES_MODE_OPEN = 1,    /* ESOpen succeeded: input open, format known */
    ES_MODE_READY = 2,   /* ESInitStream succeeded: output prepared */
    ES_MODE_PLAYING = 3, /* ESPlay: the playing thread runs */
    ES_MODE_PAUSED = 4,  /* ESPause */
    ES_MODE_STOPPED = 5  /* played to the end, or ESStop; ESPlay plays again from the start limit */
};

/* Volume: a 32-bit value of two 16-bit halves, 0 silent to 0xFFFF full.
 * ESGetVolume delivers the left channel in the low half and the right channel
 * in the high half; ESSetVolume takes them exchanged: left in the HIGH half,
 * right in the LOW half. (The player hands back what it read with the halves
 * swapped, so a read followed by a write keeps the volume.) */

/* Callbacks. Output callbacks take the user data last, input callbacks first. */
typedef ESResult (*ESOutputProc)(void* sampleData, int32_t bits, int32_t channels, int32_t sampleRate,
                                 int32_t size, void* user);
typedef ESResult (*ESOutputActionProc)(ESBool init, void* user);
typedef ESResult (*ESInputOpenProc)(void* user, int32_t* userData, ESResult* canSetPos);
typedef ESResult (*ESInputCloseProc)(void* user, int32_t userData);
typedef ESResult (*ESInputGetSizeProc)(void* user, int32_t userData, int32_t* size);
/* seekMode: 0 from the start, 1 from the current position, 2 from the end;
 * *newPos holds the offset on entry and the new position on return. */
typedef ESResult (*ESInputSeekProc)(void* user, int32_t userData, int32_t* newPos, int32_t seekMode);
typedef ESResult (*ESInputReadProc)(void* user, int32_t userData, void* buffer, int32_t bytesToRead,
                                    int32_t* bytesRead);

/* The 41 entry points, in the player's binding order. Positions, limits and
 * sizes are in milliseconds of sound. */
ESHandle ESInitModule(void);                                  /* 0 on failure */
void ESDeInitModule(ESHandle h);                              /* stops, closes, frees */
ESResult ESOpen(ESHandle h);                                  /* opens the input, reads its format */
ESResult ESClose(ESHandle h);                                 /* stops and closes the stream */
ESResult ESInitStream(ESHandle h);                            /* prepares the output */
ESResult ESPlay(ESHandle h);                                  /* starts the playing thread, returns at once */
ESResult ESPause(ESHandle h);
ESResult ESResume(ESHandle h);
ESResult ESStop(ESHandle h);                                  /* stops playing; the stream stays open */
ESResult ESGetPos(ESHandle h, int32_t* position);
ESResult ESSetPos(ESHandle h, int32_t position);
ESResult ESGetAbout(char* buffer, int32_t* length);           /* text queries: see below */
ESResult ESGetName(char* buffer, int32_t* length);
int32_t ESGetVersion(void);                                   /* 0x0100 for 1.0 */
ESResult ESSetInputMode(ESHandle h, int32_t mode);
ESResult ESSetOutputMode(ESHandle h, int32_t mode);
ESResult ESSetInputName(ESHandle h, const char* name);
ESResult ESSetOutputName(ESHandle h, const char* name);
ESResult ESSetOutputDev(ESHandle h, const char* device);      /* ALSA device name; "" for the default */
int32_t ESGetPlayerMode(ESHandle h);
ESResult ESGetSize(ESHandle h, int32_t* length);              /* length of the open stream */
int32_t ESLastError(ESHandle h);
ESResult ESSetBuffers(ESHandle h, int32_t count, int32_t size);
ESResult ESSetPriority(ESHandle h, int32_t priority);         /* accepted, -2..2; a hint only */
ESResult ESSetLimits(ESHandle h, int32_t start, int32_t end); /* end 0: to the end of the stream */
void ESSetOutCB(ESHandle h, ESOutputProc output, ESOutputActionProc action, void* user);
ESResult ESGetExts(char* buffer, int32_t* length);
ESResult ESGetInfo1(ESHandle h, int32_t* sampleRate, int32_t* channels, int32_t* bits);
ESResult ESGetInfo2(ESHandle h, int32_t* frames, int32_t* format); /* libsndfile SF_FORMAT_* of the input */
ESResult ESGetVolume(ESHandle h, uint32_t* volume);
void ESSetVolume(ESHandle h, uint32_t volume);
ESResult ESCanSetVolume(ESHandle h, ESResult* can);
ESResult ESSetDevNum(ESHandle h, int32_t device);             /* ALSA card number; 0 the default device */
void ESSetInCB(ESHandle h, ESInputOpenProc open, ESInputCloseProc close, ESInputGetSizeProc getSize,
               ESInputSeekProc seek, ESInputReadProc read, void* user);
ESResult ESCanSetPos(ESHandle h, ESResult* can);
ESResult ESCanPause(ESHandle h, ESResult* can);
void ESSetWindow(ESHandle h, uintptr_t window);               /* kept; the module posts nothing */
void ESUseOutCB(ESHandle h, ESBool use);
ESResult ESHasEQ(ESHandle h, ESResult* has);                  /* writes false */
ESResult ESUseEQ(ESHandle h, ESBool use);                     /* no equaliser: refused, code 1 */
ESResult ESEQ(ESHandle h, int32_t band, int32_t gain);        /* refused, code 1 */

/* Text queries (ESGetAbout, ESGetName, ESGetExts): called with a NULL buffer,
 * they set *length to the text's length without its terminating zero and
 * return true; called with a buffer of *length bytes, they copy at most
 * *length - 1 characters and a zero, set *length to the length copied and
 * return true, or false when the buffer is too small for the whole text.
 * ESGetExts lists extensions without dots, separated by ';' ("wav;flac;ogg;
 * oga;opus;mp3"). */

#ifdef __cplusplus
}
#endif

#endif
