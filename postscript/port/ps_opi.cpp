// OPI comments around proxy images and forms, and PostScript XObjects passed through to the job.
#include "postscript/port/ps_opi.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "cos/cos_streams.h"
#include "document/pd_filespec.h"
#include "images/model/opi_dict.h"
#include "imaging/ie_res_cache.h"
#include "imaging/resources/ie_opi.h"
#include "postscript/port/ps_idcache.h"
#include "postscript/port/ps_port_controller.h"
#include "postscript/port/ps_print_port.h"
#include "support/core/as_errors.h"
#include "support/streams/as_stm_formatter.h"

namespace {

// Brackets proxy images with OPI 1.3 or 2.0 comments and copies PostScript XObjects into the job
// stream. StartOPI and EndOPI turn a holder into a record through the one process-wide procedure,
// then hand it to PSStartOPI and PSEndOPI. Both choose their output by the record's kind, so a
// pair must see the same record. The start writes a save, pushes a colour-space id scope and
// raises the save level; the end unwinds these and writes the restore, so brackets must close in
// reverse order of opening.
std::atomic<PSOPIInfoProc> gInfoProc{nullptr};

constexpr size_t kMaxValue = 255;
constexpr int32_t kMaxCopyBuffer = 10240;
constexpr int32_t kLiteralLine = 255;

size_t Length(const char* text) { return text ? std::strlen(text) : 0; }

// A value allowed raw goes out as it stands, cut to 255 bytes, unless it starts with "(" or holds
// a control byte (a line end would end the comment and leave the rest as PostScript).
void PutValue(ASStm stm, const char* text, size_t length, bool rawAllowed) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text ? text : "");
  bool raw = rawAllowed && length > 0 && bytes[0] != '(';
  // The scan stops at the first control byte. Bytes are unsigned so that high ones pass: 0xE9 is
  // 233 here, but as a signed char it would be -23 and fail the test.
  for (size_t i = 0; raw && i < length; ++i) raw = bytes[i] >= 0x20;
  if (raw)
    ASStmPutBytes(stm, bytes, static_cast<uint32_t>(std::min(length, kMaxValue)));
  else
    ASStmPutDSCText(stm, bytes, static_cast<uint32_t>(length));
  ASStmPutString(stm, "\n");
}

void PutText(ASStm stm, const char* text, bool rawAllowed) {
  PutValue(stm, text, Length(text), rawAllowed);
}

// The device-independent path, cut to 255 bytes; an empty or missing one is written as an empty
// string.
void PutFileName(ASStm stm, PDFileSpec file, bool rawAllowed) {
  // The extra byte holds the terminator of a 255-byte path, and zero filling keeps strlen valid
  // when no path is fetched.
  char path[kMaxValue + 1] = {};
  if (CosObjGetType(file) != CosNull) PDFileSpecGetDIPath(file, path, sizeof path);
  PutValue(stm, path, std::strlen(path), rawAllowed);
}

// Unlike PutValue this ends no line, so an ink level or the caller's own line end can follow the
// name.
void PutLiteral(ASStm stm, const char* text) {
  ASStmPutStringLiteral(stm, text ? text : "", static_cast<uint32_t>(Length(text)), false,
                        kLiteralLine);
}

const char* Bool(int16_t value) { return value ? "true" : "false"; }

void WriteOPI13(ASStm stm, const OPI13Rec& r) {
  const uint32_t p = r.present;
  // ASStmPutString takes text as it stands, while ASStmPrintf reads a percent sign as a format:
  // the single sign here is doubled in the formatted lines below, and the double sign of the 2.0
  // comments becomes four.
  ASStmPutString(stm, "%ALDImageFileName: ");
  PutFileName(stm, r.file, true);
  if (p & kOPI13ID) {
    ASStmPutString(stm, "%ALDImageID: ");
    PutText(stm, r.id, true);
  }
  if (p & kOPI13Comments) {
    ASStmPutString(stm, "%ALDObjectComments: ");
    PutText(stm, r.comments, false);
  }
  ASStmPrintf(stm, "%%ALDImageDimensions: %d %d\n", r.size[0], r.size[1]);
  ASStmPrintf(stm, "%%ALDImageCropRect: %d %d %d %d\n", r.cropRect[0], r.cropRect[1], r.cropRect[2],
              r.cropRect[3]);
  if (p & kOPI13CropFixed)
    ASStmPrintf(stm, "%%ALDImageCropFixed: %F %F %F %F\n", double{r.cropFixed[0]},
                double{r.cropFixed[1]}, double{r.cropFixed[2]}, double{r.cropFixed[3]});
  if (p & kOPI13Position) {
    ASStmPutString(stm, "%ALDImagePosition:");
    for (float value : r.position) ASStmPrintf(stm, " %F", double{value});
    ASStmPutString(stm, "\n");
  }
  if (p & kOPI13Resolution)
    ASStmPrintf(stm, "%%ALDImageResolution: %F %F\n", double{r.resolution[0]},
                double{r.resolution[1]});
  static constexpr const char* kColorTypes[] = {"Spot", "Process", "Separation", "Intrinsic"};
  // The range test guards the table index; a value such as 4 drops the comment instead of reading
  // past the names.
  if ((p & kOPI13ColorType) && r.colorType >= 0 && r.colorType <= 3)
    ASStmPrintf(stm, "%%ALDImageColorType: %s\n", kColorTypes[r.colorType]);
  if (p & kOPI13Color) {
    ASStmPrintf(stm, "%%ALDImageColor: %F %F %F %F ", double{r.color[0]}, double{r.color[1]},
                double{r.color[2]}, double{r.color[3]});
    PutLiteral(stm, r.colorName);
    ASStmPutString(stm, "\n");
  }
  if (p & kOPI13Tint) ASStmPrintf(stm, "%%ALDImageTint: %F\n", double{r.tint});
  if (p & kOPI13Overprint) ASStmPrintf(stm, "%%ALDImageOverprint: %s\n", Bool(r.overprint));
  if (p & kOPI13ImageType)
    ASStmPrintf(stm, "%%ALDImageType: %d %d\n", r.imageType[0], r.imageType[1]);
  if (p & kOPI13GrayMap) {
    ASStmPutString(stm, "%ALDImageGrayMap:");
    // A missing map counts as empty whatever its count says, so the loop never reads through null.
    const int32_t count = r.grayMap ? r.grayMapCount : 0;
    for (int32_t i = 0; i < count; ++i) {
      ASStmPrintf(stm, " %d", int32_t{r.grayMap[i]});
      // Eight values go on a line, and the second test prevents an empty continuation: 16 values
      // break after index 7, but not after index 15.
      if (i % 8 == 7 && i + 1 < count) ASStmPutString(stm, "\n%%+");
    }
    ASStmPutString(stm, "\n");
  }
  if (p & kOPI13Transparency)
    ASStmPrintf(stm, "%%ALDImageTransparency: %s\n", Bool(r.transparency));
  if (p & kOPI13Tags) {
    for (const OPITagList* tag = r.tags; tag; tag = tag->next) {
      ASStmPrintf(stm, "%%ALDImageAsciiTag%d: ", tag->tag);
      PutText(stm, tag->strings ? tag->strings->string : nullptr, false);
    }
  }
  ASStmPutString(stm, "%%BeginObject: image\n");
}

void WriteOPI20(ASStm stm, const OPI20Rec& r) {
  const uint32_t p = r.present;
  ASStmPutString(stm, "%%BeginOPI: 2.0\n");
  ASStmPutString(stm, "%%ImageFileName: ");
  PutFileName(stm, r.file, false);
  if (p & kOPI20MainImage) {
    ASStmPutString(stm, "%%MainImage: ");
    PutText(stm, r.mainImage, false);
    ASStmPutString(stm, "\n");
  }
  if (p & kOPI20Size)
    ASStmPrintf(stm, "%%%%ImageDimensions: %F %F\n", double{r.size[0]}, double{r.size[1]});
  if (p & kOPI20CropRect)
    ASStmPrintf(stm, "%%%%ImageCropRect: %F %F %F %F\n", double{r.cropRect[0]},
                double{r.cropRect[1]}, double{r.cropRect[2]}, double{r.cropRect[3]});
  if (p & kOPI20Overprint) ASStmPrintf(stm, "%%%%ImageOverprint: %s\n", Bool(r.overprint));
  if (p & kOPI20Tags) {
    // PutText ends the line after each string, so a further string needs a continuation mark: tag
    // 305 with strings A and B gives one line with 305 and A, then a continuation line with B. A
    // tag without strings needs its line ended here.
    for (const OPITagList* tag = r.tags; tag; tag = tag->next) {
      ASStmPrintf(stm, "%%%%TIFFASCIITag: %d ", tag->tag);
      if (!tag->strings) ASStmPutString(stm, "\n");
      for (const OPIStringList* s = tag->strings; s; s = s->next) {
        PutText(stm, s->string, false);
        if (s->next) ASStmPutString(stm, "%%+ ");
      }
    }
  }
  static constexpr const char* kInks[] = {"registration", "full_color", "monochrome"};
  if ((p & kOPI20Inks) && r.inksKind >= 0 && r.inksKind <= 2) {
    ASStmPrintf(stm, "%%%%ImageInks: %s ", kInks[r.inksKind]);
    if (r.inksKind == kOPIInksMonochrome && r.inks) {
      // The record keeps the inks last first; the comment lists them as the document does.
      std::vector<const OPIInkList*> inks;
      // The list links one way only, so its nodes are gathered first; this also gives the count
      // that must precede the names.
      for (const OPIInkList* ink = r.inks; ink; ink = ink->next) inks.push_back(ink);
      ASStmPrintf(stm, "%d ", static_cast<int32_t>(inks.size()));
      // The test comes before the decrement, which lets an unsigned index reach 0 and stop: three
      // inks are written as 2, 1, 0, with a continuation mark after the first two.
      for (size_t i = inks.size(); i-- > 0;) {
        PutLiteral(stm, inks[i]->name);
        ASStmPrintf(stm, " %F\n", double{inks[i]->level});
        if (i > 0) ASStmPutString(stm, "%%+ ");
      }
    } else {
      if (r.inksKind == kOPIInksMonochrome) ASStmPutString(stm, "0 ");
      ASStmPutString(stm, "\n");
    }
  }
  ASStmPutString(stm, "%%BeginIncludedImage\n");
  if (p & kOPI20IncludedImageDimensions)
    ASStmPrintf(stm, "%%%%IncludedImageDimensions: %d %d\n", r.includedImageDimensions[0],
                r.includedImageDimensions[1]);
  if (p & kOPI20IncludedImageQuality)
    ASStmPrintf(stm, "%%%%IncludedImageQuality: %F\n", double{r.includedImageQuality});
}

// Start and end share this test, so a record that opens no bracket closes none either.
bool HasInfo(const OPIRec* info) {
  return info && info->record && (info->kind == kOPIVersion13 || info->kind == kOPIVersion20);
}

// Does nothing when the controller gives no level, and never goes below zero: level 0 with delta
// -1 stays 0.
void ChangeSaveLevel(PDPSPrintPortImpl* port, int32_t delta) {
  if (ASInt32* level = PSControllerSaveLevel(port->controller))
    *level = std::max(0, *level + delta);
}

const OPIRec* InfoOf(intptr_t holder) {
  // Loaded once, so the procedure tested is the one called even if another thread replaces it in
  // between.
  const PSOPIInfoProc proc = gInfoProc.load();
  return proc && holder ? proc(holder) : nullptr;
}

// What the graphics manager reads as a refusal: an error object it drops.
TesselErr Declined() {
  // Code 1 is tried before code 0, and the added reference belongs to the caller.
  for (int32_t code : {1, 0}) {
    const Tessel_NT_MT::CTesselError& error = TesselCoreError(code);
    if (!error.Empty()) return TesselErrorAddRef(error.Get());
  }
  return nullptr;
}

}  // namespace

void PSSetOPIInfoProc(PSOPIInfoProc proc) { gInfoProc.store(proc); }

const OPIRec* PSOPIRecordOfResource(intptr_t holder) {
  // The holder must be zero or a CachedRes address. A resource of another class fails the dynamic
  // cast and yields null.
  const auto* opi = dynamic_cast<const OPI*>(reinterpret_cast<const CachedRes*>(holder));
  return opi ? opi->record : nullptr;
}

bool PSStartOPI(PDPSPrintPortImpl* port, const OPIRec* info, bool* saved) {
  if (!HasInfo(info)) return false;
  // A nonzero answer from the client's procedure declines the bracket. Only its low 16 bits count,
  // so 0x10000 would let it go on.
  PDPrintClient* client = port->job;
  // The client sees the version (0 for 1.3, 1 for 2.0): its procedure's value is 32 bits wide.
  if (client && client->opiProc &&
      static_cast<int16_t>(client->opiProc(info->kind, port->stream, client->clientData)) != 0)
    return false;
  ASStmPutString(port->stream, "save\n");
  // Set right after the save is written and before the steps that may raise, so that StartOPI
  // knows a restore is owed.
  if (saved) *saved = true;
  PSControllerIDcache(port->controller).PushScope();
  ChangeSaveLevel(port, 1);
  if (port->plates) ASStmPutString(port->stream, "LARK6_SEP_DICT /LARK6_SEP_PROCS get begin\n");
  if (info->kind == kOPIVersion20)
    WriteOPI20(port->stream, *static_cast<const OPI20Rec*>(info->record));
  else
    WriteOPI13(port->stream, *static_cast<const OPI13Rec*>(info->record));
  return true;
}

void PSEndOPI(PDPSPrintPortImpl* port, const OPIRec* info) {
  if (!HasInfo(info)) return;
  ASStmPutString(port->stream,
                 info->kind == kOPIVersion20 ? "%%EndIncludedImage\n%%EndOPI\n" : "%%EndObject\n");
  // Pops the dictionary begun at the start. A PostScript restore leaves the dictionary stack
  // alone, so this must come before it.
  if (port->plates) ASStmPutString(port->stream, "end\n");
  // The restore below takes the fonts downloaded inside: they are downloaded again when used
  // after it, as after a page's restore.
  PSControllerReleaseLevelFonts(port->controller);
  ChangeSaveLevel(port, -1);
  PSControllerIDcache(port->controller).PopScope();
  ASStmPutString(port->stream, "restore\n");
}

void PSCopyPSXObject(ASStm out, CosObj xobject) {
  CosObj source = xobject;
  if (CosObjGetType(xobject) == CosStream && CosDictKnownByString(xobject, "Subtype2"))
    source = CosDictGetByString(xobject, "PS");
  // Checked after the switch to the PS entry, so a missing or non-stream PS is refused as well.
  if (CosObjGetType(source) != CosStream) ASRaise(kASErrBadParm);
  // This sizes the buffer and does not limit the copy: a length of 0 gives 1 byte and 50000 gives
  // 10240, while the loop below reads until nothing comes back.
  const int32_t size = std::clamp(CosStreamLength(source), 1, kMaxCopyBuffer);
  ASStm in = CosStreamOpenStm(source, kCosOpenDecoded);
  if (!in) ASRaise(kASErrNoMemory);
  char* buffer = nullptr;
  // Errors are held until the buffer and the input stream are released, then raised again.
  const ASErrorCode code = ASCatchToCode([&] {
    buffer = static_cast<char*>(ASMallocOrRaise(static_cast<ASSize>(size)));
    for (uint32_t n; (n = ASStmRead(buffer, 1, static_cast<uint32_t>(size), in)) > 0;)
      ASStmPutBytes(out, buffer, n);
    // A read of zero bytes means either the end or a failure, and the flag tells them apart. What
    // was copied before a failure stays in the output.
    if (in->flags & kASStmError) ASRaise(kASErrBadParm);
  });
  ASFree(buffer);
  ASStmClose(in);
  if (code) ASRaise(code);
  ASStmPutString(out, "\n");
}

TesselErr PDPSPrintPortImpl::StartOPI(intptr_t opi, intptr_t) {
  // Once the save is out, the caller's EndOPI must close it even when the comments failed.
  bool saved = false;
  Keep([&] { PSStartOPI(this, InfoOf(opi), &saved); });
  // Null tells the caller that the bracket is open.
  return saved ? nullptr : Declined();
}

TesselErr PDPSPrintPortImpl::EndOPI(intptr_t opi) {
  // The record is looked up afresh, so the holder must still lead to the one used at the start.
  Keep([&] { PSEndOPI(this, InfoOf(opi)); });
  return nullptr;
}

TesselErr PDPSPrintPortImpl::DoPSXObject(intptr_t xobject) {
  // The job and its parameters are tested before Params is used; with copying turned off the
  // XObject is passed over without an error.
  if (!job || !job->params || !Params().copyPSXObjects || !xobject) return nullptr;
  Keep([&] { PSCopyPSXObject(stream, reinterpret_cast<CachedRes*>(xobject)->key.obj); });
  return nullptr;
}
