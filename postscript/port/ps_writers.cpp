// The data writers and their small holders.
#include "postscript/port/ps_writers.h"

#include <algorithm>

#include <cstring>

#include "cos/cos_streams.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_client.h"
#include "frame/binder/tessel_error.h"
#include "postscript/port/ps_print_port.h"
#include "support/core/as_errors.h"
#include "support/streams/as_filter_ascii85.h"
#include "support/streams/as_filter_asciihex.h"
#include "support/streams/as_filter_ccitt.h"
#include "support/streams/as_filter_flate.h"
#include "support/streams/as_filter_lzw.h"
#include "support/streams/as_stm_count.h"
#include "support/streams/as_stm_formatter.h"
#include "support/streams/as_stm_proc.h"

namespace {

// Turns raw bytes into PostScript source text. A writer takes data through Write and finishes its
// text in Close; the string writers also open a write-procedure stream that leads back into the
// same Write. Errors raised inside that stream's callback wait in pending_ and are raised from
// Close, so a caller must call Close itself to see them, because the destructors swallow them. The
// free functions read streams in chunks to copy them, measure them or put them out as one string.
constexpr int32_t kLiteralLine = 250;
// Small enough that a chunk's byte count fits the int32_t that Write takes.
constexpr uint32_t kChunk = 16384;

ASStm OpenOrRaise(ASStm stm) {
  if (!stm) ASRaise(kASErrNoMemory);
  return stm;
}

// With closeSource set, closing the encoder closes target as well. The encoder supplies the end
// mark of the data, which also serves as the closing delimiter of an encoded string.
ASStm OpenASCII(ASStm target, bool hex, bool closeSource, bool noEnd) {
  const ASASCIIEncodeParams params{static_cast<uint16_t>(closeSource ? 1 : 0),
                                   static_cast<uint16_t>(noEnd ? 1 : 0)};
  ASStmAllocator* a = ASStmGetDefaultAllocator();
  return OpenOrRaise(hex ? ASCIIHexEncodeFilterOpen(target, &params, a, a)
                         : ASCII85EncodeFilterOpen(target, &params, a, a));
}

// Closes a stream and raises a write error when the close failed.
void CloseChecked(ASStm stm) {
  if (ASStmClose(stm) != 0) ASRaise(kASErrStmWrite);
}

}  // namespace

// ---- Writer ----

Writer::~Writer() = default;

// A raise is caught here and does not unwind through the stream code that called. Only the first
// code is kept, and once it is set later bytes are dropped.
void Writer::ProcWrite(const uint8_t* bytes, int32_t count, void* clientData) {
  auto* writer = static_cast<Writer*>(clientData);
  if (writer->pending_ != 0) return;
  writer->pending_ = ASCatchToCode([&] { writer->Write(bytes, count); });
}

void Writer::OpenProcStream() {
  write_ = OpenOrRaise(ASStmOpenOnWriteProc(&ProcWrite, nullptr, this));
}

void Writer::CloseWriteStream() {
  // Equal pointers mean there is no stream of the writer's own to close; output_ belongs to the
  // caller and stays open.
  if (write_ && write_ != output_) {
    ASStm stm = write_;
    // Reset before the close, so that a failed close is not repeated on the same stream.
    write_ = output_;
    CloseChecked(stm);
  }
}

void Writer::RaisePending() {
  if (pending_ != 0) {
    const ASErrorCode code = pending_;
    pending_ = 0;
    ASRaise(code);
  }
}

void Writer::Close() {
  if (closed_) return;
  // Set before the work, so the destructor does not retry a Close that raised.
  closed_ = true;
  CloseWriteStream();
  // Tested after the close, because closing can push buffered bytes through ProcWrite and set
  // pending_.
  RaisePending();
}

void Writer::CloseQuietly() {
  ASCatchToCode([&] { Close(); });
}

// ---- One string ----

ASCIIstringWriter::ASCIIstringWriter(ASStm output, bool literal, int32_t level)
    : Writer(output),
      mode_(literal     ? kLiteral
            : level < 2 ? kHex
                        : kASCII85) {
  ASStmPutString(output_, mode_ == kLiteral ? "(" : mode_ == kHex ? "<" : "<~");
  ASStmFlush(output_);
  if (mode_ != kLiteral) encoder_ = OpenASCII(output_, mode_ == kHex, false, false);
  // The destructor does not run when the constructor throws, so the encoder has to be closed here.
  try {
    OpenProcStream();
  } catch (...) {
    if (encoder_) ASStmClose(encoder_);
    encoder_ = nullptr;
    closed_ = true;
    throw;
  }
}

ASCIIstringWriter::~ASCIIstringWriter() { CloseQuietly(); }

int32_t ASCIIstringWriter::Write(const void* data, int32_t length) {
  if (length <= 0) return 0;
  // The limit counts input bytes over all calls, not the escaped or encoded text. After 65,000
  // bytes a further 600 would make 65,600, so the call raises before writing any of them.
  if (total_ + static_cast<uint32_t>(length) > kPSMaxStringBytes) ASRaise(kPSErrStringTooLong);
  total_ += static_cast<uint32_t>(length);
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (mode_ != kLiteral) {
    ASStmPutBytes(encoder_, bytes, static_cast<uint32_t>(length));
    return length;
  }
  char escaped[2] = {'\\', 0};
  for (int32_t i = 0; i < length; ++i) {
    const uint8_t b = bytes[i];
    char c = 0;
    // PostScript reads a raw CR in a literal string as LF, which would change the data. Backslash
    // and parentheses are escaped so that they neither start an escape nor end the string.
    if (b == 13)
      c = 'r';
    else if (b == 10)
      c = 'n';
    else if (b == '\\' || b == '(' || b == ')')
      c = static_cast<char>(b);
    if (c) {
      escaped[1] = c;
      ASStmPutBytes(output_, escaped, 2);
      column_ += 2;
    } else {
      ASStmPutBytes(output_, &b, 1);
      column_ += 1;
    }
    // The interpreter drops a backslash followed by a newline, so this breaks the line without
    // adding a byte. An escape counts 2, so from column 249 an escaped parenthesis gives 251 and
    // the break follows it.
    if (column_ >= kLiteralLine) {
      ASStmPutBytes(output_, "\\\n", 2);
      column_ = 0;
    }
  }
  return length;
}

// Bytes still held by the write stream go through Write before the string ends.
void ASCIIstringWriter::Close() {
  if (closed_) return;
  closed_ = true;
  ASErrorCode code = ASCatchToCode([&] { CloseWriteStream(); });
  ASStm encoder = encoder_;
  encoder_ = nullptr;
  if (code == 0) {
    code = ASCatchToCode([&] {
      if (mode_ == kLiteral) {
        ASStmPutString(output_, ")");
      } else {
        // Cleared first, because CloseChecked may raise and the cleanup below must not close the
        // encoder a second time.
        ASStm closing = encoder;
        encoder = nullptr;
        CloseChecked(closing);
      }
    });
  }
  if (encoder) ASStmClose(encoder);
  if (code) ASRaise(code);
  RaisePending();
}

// ---- A filter chain ----

EncodingWriter::EncodingWriter(ASStm output, const PSFilterList& filters) : Writer(output) {
  const bool hexFirst = filters.count > 0 && filters.names[0] == ASAtomFromString("ASCIIHexDecode");
  ASStmAllocator* a = ASStmGetDefaultAllocator();
  try {
    // Names are in decode order, so the first encoder sits on the output and data enters at the
    // last. For ASCII85Decode, FlateDecode the bytes are deflated first and then written as
    // ASCII85.
    for (int32_t i = 0; i < filters.count && i < 8; ++i) {
      const char* name = ASAtomGetString(filters.names[i]);
      // The first encoder must leave output_ open; each later one closes the encoder below it, so
      // closing write_ ends the whole chain.
      const bool closeBelow = write_ != output_;
      const uint16_t closeSource = closeBelow ? 1 : 0;
      ASStm next = nullptr;
      if (std::strcmp(name, "ASCIIHexDecode") == 0 || std::strcmp(name, "ASCII85Decode") == 0) {
        // The sixth character tells the two names apart: 'H' in ASCIIHexDecode, '8' in
        // ASCII85Decode.
        next = OpenASCII(write_, name[5] == 'H', closeBelow, hexFirst);
      } else if (std::strcmp(name, "LZWDecode") == 0) {
        next = OpenOrRaise(LZWEncodeFilterOpenDefault(write_, closeSource));
      } else if (std::strcmp(name, "FlateDecode") == 0) {
        next = OpenOrRaise(FlateEncodeFilterOpenDefault(write_, closeSource));
      } else if (std::strcmp(name, "CCITTFaxDecode") == 0) {
        ASCCITTParams p{};
        p.closeSource = closeSource;
        // A negative K selects Group 4 encoding.
        p.k = -1;
        p.columns = filters.columns;
        p.rows = filters.rows;
        p.endOfBlock = 1;
        next = OpenOrRaise(CCITTFaxEncodeFilterOpen(write_, &p, a, a));
      }
      if (next) write_ = next;
    }
  } catch (...) {
    // A half-built chain is closed down to the output, which stays open.
    if (write_ != output_) ASStmClose(write_);
    write_ = output_;
    closed_ = true;
    throw;
  }
}

EncodingWriter::~EncodingWriter() { CloseQuietly(); }

// With an empty filter list write_ is still output_, so the bytes pass through unchanged.
int32_t EncodingWriter::Write(const void* data, int32_t length) {
  if (length <= 0) return 0;
  ASStmPutBytes(write_, data, static_cast<uint32_t>(length));
  return length;
}

// ---- Strings handed out one per call ----

ImageStringsWriter::ImageStringsWriter(PDPSPrintPortImpl* port, const PSFilterList& filters)
    : Writer(port->stream),
      level_(port->level),
      filters_(filters),
      allowBinary_(port->Params().allowBinary != 0) {
  // The dictionary holding the counter _i becomes the first element of the finished procedure, so
  // the count survives between calls without a name in the caller's dictionaries.
  ASStmPutString(output_, "1 dict begin /_i 0 def currentdict end mark exch { begin {\n");
  OpenProcStream();
}

ImageStringsWriter::~ImageStringsWriter() { CloseQuietly(); }

int32_t ImageStringsWriter::Write(const void* data, int32_t length) {
  if (length < 0) return 0;
  const uint32_t n = static_cast<uint32_t>(length);
  // Level 1 gets hexadecimal strings even when 8-bit data is allowed.
  if (level_ < 2 || !allowBinary_) {
    const bool hex = level_ < 2;
    ASStmPutString(output_, hex ? "<" : "<~");
    ASStm encoder = OpenASCII(output_, hex, false, false);
    const ASErrorCode code = ASCatchToCode([&] {
      ASStmPutBytes(encoder, data, n);
      CloseChecked(encoder);
      encoder = nullptr;
    });
    if (encoder) ASStmClose(encoder);
    if (code) ASRaise(code);
  } else {
    ASStmPutStringLiteral(output_, data, n, true, kLiteralLine);
  }
  ASStmPutNewline(output_);
  // Close prints this as the index at which the strings run out, so it must go up once per string
  // written.
  ++count_;
  return length;
}

void ImageStringsWriter::Close() {
  if (closed_) return;
  // Closing the stream can still add strings through Write, so count_ is final only after this.
  // With 3 strings, calls one to three return them, and the fourth returns an empty string as end
  // of data and resets _i to 0.
  Writer::Close();
  ASStmPrintf(output_,
              "} _i %d eq{ /_i 0 def pop ()}{_i get /_i _i 1 add def} ifelse\nend } bind aload pop "
              "] cvx\n",
              count_);
}

// ---- Holders ----

OpenASStream::~OpenASStream() {
  if (stream_) ASStmClose(stream_);
}

CountingWriter::CountingWriter() : stream_(ASStmOpenCount()) {}
CountingWriter::~CountingWriter() {
  if (stream_) ASStmClose(stream_);
}
int32_t CountingWriter::Count() const { return stream_ ? ASStmTell(stream_) : 0; }

// Size 0 still allocates one byte, while Size() reports 0.
ByteArray::ByteArray(uint32_t size)
    : data_(static_cast<uint8_t*>(ASCallocOrRaise(size ? size : 1, 1))), size_(size) {}
ByteArray::~ByteArray() { ASFree(data_); }

// ---- Data as strings ----

void PSCopyStream(ASStm source, ASStm destination, uint32_t bufferSize) {
  // A zero-sized buffer would read nothing and end the loop at once, so 0 selects the default
  // size.
  ByteArray buffer(bufferSize ? bufferSize : kChunk);
  for (;;) {
    const uint32_t got = ASStmRead(buffer.Data(), 1, buffer.Size(), source);
    if (got == 0) break;
    ASStmPutBytes(destination, buffer.Data(), got);
  }
}

uint32_t PSDecodedStreamLength(CosObj stream, int64_t limit) {
  OpenASStream in(CosStreamOpenStm(stream, 2));
  if (!in.Get()) ASRaise(kASErrNoMemory);
  ByteArray buffer(kChunk);
  uint64_t total = 0;
  const uint64_t most = limit >= 0 ? static_cast<uint64_t>(limit) : UINT64_MAX;
  while (total < most) {
    // With a limit of 20,000 the reads ask for 16,384 and then 3,616 bytes.
    const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(kChunk, most - total));
    const uint32_t got = ASStmRead(buffer.Data(), 1, want, in.Get());
    total += got;
    // A short read may be the end or an error; the stream's flag is tested after the loop to tell
    // them apart.
    if (got < want) break;
  }
  if (in.Get()->flags & kASStmError) ASRaise(kASErrNoMemory);
  return total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
}

void PSEmitStreamAsString(CosObj stream, uint32_t count, PDPSPrintPortImpl* port) {
  OpenASStream in(CosStreamOpenStm(stream, 2));
  // Checked before the writer exists, so a failed open leaves no opening delimiter in the output.
  if (!in.Get()) ASRaise(kASErrNoMemory);
  ASCIIstringWriter writer(port->stream, port->Params().allowBinary != 0, port->level);
  ByteArray buffer(kChunk);
  while (count > 0) {
    const uint32_t want = count < kChunk ? count : kChunk;
    const uint32_t got = ASStmRead(buffer.Data(), 1, want, in.Get());
    // A stream shorter than count gives a shorter string, not an error.
    if (got == 0) break;
    writer.Write(buffer.Data(), static_cast<int32_t>(got));
    count -= got;
  }
  writer.Close();
  ASStmPutString(port->stream, " ");
}

void PSForEachDataSourcePiece(TesselContainer stream,
                              const std::function<void(const uint8_t*, int32_t)>& fn) {
  TesselStreamRef source(stream, false);
  if (!TesselStreamRefBindSimple(source) || !TesselStreamRefBindRewindable(source))
    ASRaise(kASErrNoMemory);
  if (TesselErr error = TesselSlot<TesselRewindableStreamRewindProc>(
          source.Rewindable(), TesselRewindableStreamMethod::Rewind)(source.Get())) {
    TesselErrorNote(error);
    ASRaise(kASErrNoMemory);
  }
  ByteArray buffer(kChunk);
  for (;;) {
    int32_t got = 0;
    if (TesselErr error =
            TesselSlot<TesselSimpleStreamReadProc>(source.Simple(), TesselSimpleStreamMethod::Read)(
                source.Get(), &got, buffer.Data(), static_cast<int32_t>(kChunk))) {
      TesselErrorNote(error);
      ASRaise(kASErrNoMemory);
    }
    if (got <= 0) break;
    // Clamped so that fn is not told of more bytes than the buffer holds.
    fn(buffer.Data(), got > static_cast<int32_t>(kChunk) ? static_cast<int32_t>(kChunk) : got);
  }
}

void PSEmitDataSourceAsString(TesselContainer stream, PDPSPrintPortImpl* port) {
  // If reading the source raises, the writer's destructor still tries to end the string. Data over
  // 65,535 bytes raises kPSErrStringTooLong.
  ASCIIstringWriter writer(port->stream, port->Params().allowBinary != 0, port->level);
  PSForEachDataSourcePiece(
      stream, [&](const uint8_t* bytes, int32_t count) { writer.Write(bytes, count); });
  writer.Close();
}
