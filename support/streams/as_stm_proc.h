// Streams whose buffers come from or go to a client procedure: the buffer-procedure stream, the
// write-procedure stream that hands generated output to the host, and the read stream over a
// temporary file that deletes the file when done.
#pragma once

#include <cstdint>

#include "support/files/as_files.h"
#include "support/streams/as_stm_record.h"

// Exchanges whole buffers with the stream: receives the address of the stream's base field and
// the bytes used of the current buffer, may store a new buffer address there, and returns the
// size of the buffer it supplies (read: the bytes in it); 0 ends the stream, < 0 fails it.
using ASStmBufferProc = int32_t (*)(uint8_t** base, int32_t bytesUsed, int closing,
                                    void* clientData);
// mode 0 read, anything else write. Null when no memory is left.
ASStm ASStmOpenOnBufferProc(ASStmBufferProc proc, int mode, void* clientData);

using ASStmWriteProc = void (*)(const uint8_t* bytes, int32_t count, void* clientData);
using ASStmCloseProc = void (*)(void* clientData);
// Hands the host chunks of at most 2048 bytes, then calls close (when given) once at the end.
// Raises 0x40000002 when no memory is left.
ASStm ASStmOpenOnWriteProc(ASStmWriteProc write, ASStmCloseProc close, void* clientData);

// Reads an open file in 4096-byte pieces; the file is closed and deleted at its end, when the
// stream is closed or when a read fails (the failure is raised again after the stream is marked
// ended and failed). Takes the file over even when it returns null.
ASStm ASStmOpenOnTempFile(ASFile file);
