// OPI 1.3 and 2.0 dictionaries read into validated, self-contained records (deep copies and
// frees included), and the graphics manager's OPI object made from the few entries it needs.
#pragma once

#include <cstdint>

#include "cos/cos.h"
#include "document/pd_services.h"
#include "frame/binder/tessel_holders.h"

struct OPIStringList {
  char* string;
  OPIStringList* next;
};
struct OPITagList {
  int32_t tag;
  OPIStringList* strings;
  OPITagList* next;
};
struct OPIInkList {
  char* name;
  float level;
  OPIInkList* next;
};

// Presence bits of the OPI 1.3 record.
enum : uint32_t {
  kOPI13Tags = 0x1, kOPI13Color = 0x2, kOPI13ColorType = 0x4, kOPI13CropFixed = 0x8,
  kOPI13CropRect = 0x10, kOPI13File = 0x40, kOPI13GrayMap = 0x80, kOPI13ID = 0x100,
  kOPI13Overprint = 0x200, kOPI13Position = 0x400, kOPI13Resolution = 0x800, kOPI13Tint = 0x1000,
  kOPI13Transparency = 0x2000, kOPI13ImageType = 0x4000, kOPI13Comments = 0x8000,
};

struct OPI13Rec {
  OPITagList* tags;
  float color[4];  // cyan, magenta, yellow, black
  char* colorName;
  int32_t colorType;  // Spot 0, Process 1, Separation 2, Intrinsic 3
  float cropFixed[4];
  int32_t cropRect[4];
  int32_t size[2];
  PDFileSpec file;
  uint16_t* grayMap;
  int32_t grayMapCount;
  char* id;
  int16_t overprint;
  float position[8];
  float resolution[2];
  float tint;
  int16_t transparency;
  int32_t imageType[2];
  char* comments;
  uint32_t present;
};

// Presence bits of the OPI 2.0 record.
enum : uint32_t {
  kOPI20CropRect = 0x1, kOPI20Size = 0x2, kOPI20File = 0x4, kOPI20Inks = 0x8,
  kOPI20Overprint = 0x10, kOPI20IncludedImageDimensions = 0x20,
  kOPI20IncludedImageQuality = 0x40, kOPI20MainImage = 0x80, kOPI20Tags = 0x100,
};

// Kinds of the 2.0 Inks entry.
enum : int32_t { kOPIInksRegistration = 0, kOPIInksFullColor = 1, kOPIInksMonochrome = 2 };

struct OPI20Rec {
  float cropRect[4];  // left, top, right, bottom
  float size[2];
  PDFileSpec file;
  int32_t inksKind;
  OPIInkList* inks;
  int16_t overprint;
  int32_t includedImageDimensions[2];
  float includedImageQuality;
  char* mainImage;
  OPITagList* tags;
  uint32_t present;
};

enum : int32_t { kOPIVersion13 = 0, kOPIVersion20 = 1 };

struct OPIRec {
  int32_t kind;  // kOPIVersion13 or kOPIVersion20
  void* record;  // OPI13Rec or OPI20Rec
};

// Errors of the reader.
constexpr ASErrorCode kOPIErrArrayLength = 0x20070013;
constexpr ASErrorCode kOPIErrNumberRange = 0x20070014;
constexpr ASErrorCode kOPIErrOperandType = 0x20070019;

// A new record of the dictionary's `1.3` entry, else of its `2.0` entry; raises 0x20070019 when
// it has neither.  A failure frees what was read.
OPIRec* OPIDictRead(CosObj opi);
// Shallow: a new pair sharing the version record (free only the pair, with ASFree).  Deep: a
// copy that is released apart from its source.
OPIRec* OPIDictCopy(const OPIRec* record, bool deep);
// Releases the version record and, with freeSelf, the pair.
void OPIDictFree(OPIRec* record, bool freeSelf);

void OPI13Read(CosObj dict, OPI13Rec* record);
void OPI20Read(CosObj dict, OPI20Rec* record);
OPI13Rec* OPI13Copy(const OPI13Rec* record, bool deep);
OPI20Rec* OPI20Copy(const OPI20Rec* record, bool deep);
void OPI13Free(OPI13Rec* record, bool freeSelf);
void OPI20Free(OPI20Rec* record, bool freeSelf);

// Lists hold their entries in reverse order of the array.
OPITagList* OPITagsRead(CosObj tags, bool opi20);
OPIInkList* OPIInksRead(CosObj inks);

// Copies node by node, with string copies when deep; frees the strings always, the nodes when
// asked.
OPIStringList* OPIStringListCopy(const OPIStringList* list, bool deep);
void OPIStringListFree(OPIStringList* list, bool freeNodes);
OPITagList* OPITagListCopy(const OPITagList* list, bool deep);
void OPITagListFree(OPITagList* list, bool freeNodes);
OPIInkList* OPIInkListCopy(const OPIInkList* list, bool deep);
void OPIInkListFree(OPIInkList* list, bool freeNodes);
// New nodes in front of the given list; they own the strings they are given.
OPIStringList* OPIStringListNew(char* string, OPIStringList* next);
OPITagList* OPITagListNew(int32_t tag, OPIStringList* strings, OPITagList* next);
OPIInkList* OPIInkListNew(char* name, float level, OPIInkList* next);

// The graphics manager's OPI object of the dictionary (empty when it yields none); never raises
// for missing entries.
CTesselContainerRef GrafonOPIFromDict(CosObj opi);
// The same, with the reads of the file name, CropRect, Size and identifier protected: when one
// raises (a value of the wrong kind, no memory), the object is made without file name and
// identifier, from the crop rectangle and size read before it; Tags are read as usual.  Errors
// after those reads are not caught.
void OPIProxyFromDict(CTesselContainerRef& holder, CosObj dict);
