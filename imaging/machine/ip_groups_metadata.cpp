// Group bookkeeping for the port and the metadata values of group dictionaries.
#include <memory>
#include <string>

#include "cos/cos_streams.h"
#include "frame/binder/tessel_error.h"
#include "frame/grafon/grafon_tables.h"
#include "imaging/ip_cos2pos.h"
#include "imaging/machine/ip_groups.h"
#include "imaging/resources/ie_stream_adaptor.h"
#include "platform/grafon/grafon_ports.h"
#include "support/core/as_memory.h"

using Tessel_NT_MT::CPOSObject;

// Builds POS values for a port group's dictionary and ends that group on the port. A
// BeginEndGroupInfo holds the port and one dictionary, which PutEntry fills.
// MakeObjectMetadataValue reads a stream into a text and hands it to MakeStreamDataValue, while
// MakeDocumentIDValue builds an array. The Make functions return an empty object when they have no
// value to give, and PutEntry leaves such an object out of the dictionary.
BeginEndGroupInfo::BeginEndGroupInfo(const CTesselContainerRef& port)
    : port_(port), dict_(CPOSObject::NewDict{}) {}

void BeginEndGroupInfo::PutEntry(const char* key, CPOSObject& value) {
  if (!value.Empty() && !dict_.Empty()) {
    POSCurrentDictTable().store(GetPOSDictProcs(), std::memory_order_relaxed);
    POSDictPutByName(dict_, key, value);
  }
  // This runs even when nothing was put, so a caller cannot use the value again after the call.
  value.Release();
}

void BeginEndGroupInfo::EndGroup() {
  if (port_.Empty() || !port_.Procs()) return;
  Tessel_NT_MT::CTesselStringAtom name("Qorl_MCMETA");
  auto end = TesselSlot<GrafonPortEndGroupProc>(port_.Procs(), GrafonPortMethod::EndGroup);
  if (!end) return;
  if (TesselErr error = end(port_.Get(), reinterpret_cast<intptr_t>(name.Atom())))
    TesselErrorNote(error);
}

CPOSObject MakeStreamDataValue(ASText text) {
  CPOSObject dict(CPOSObject::NewDict{});
  if (dict.Empty()) return dict;
  ASInt32 length = 0;
  // The copy is freed with ASFree on each way out. A null copy or a length of 0 gives binary data
  // of length 0.
  std::unique_ptr<char, decltype(&ASFree)> bytes(ASTextGetPDFTextCopy(text, &length), &ASFree);
  CPOSObject data;
  InitNewPOSBinData(data, "CosStreamData", bytes.get(),
                    static_cast<uint32_t>(bytes && length > 0 ? length : 0));
  if (data.Empty()) return CPOSObject();
  POSCurrentDictTable().store(GetPOSDictProcs(), std::memory_order_relaxed);
  POSDictPutByName(dict, "StreamData", data);
  return dict;
}

CPOSObject MakeObjectMetadataValue(CosObj object) {
  const CosType type = CosObjGetType(object);
  if (type != CosDict && type != CosStream) return CPOSObject();
  // A stream carries its Metadata entry in its own dictionary, so the lookup needs that
  // dictionary.
  const CosObj dict = type == CosStream ? CosStreamDict(object) : object;
  const CosObj metadata = CosDictGetByString(dict, "Metadata");
  if (CosObjGetType(metadata) != CosStream) return CPOSObject();
  std::string xml;
  {
    OpenCosStream open(metadata, kCosOpenDecoded);
    char block[4096];
    for (uint32_t got; (got = ASStmRead(block, 1, sizeof block, open.Get())) > 0;) {
      // Testing before the append keeps xml within 67108864 bytes; a text of exactly that size
      // still passes. The limit also keeps the size within the ASInt32 it is cast to below.
      if (xml.size() + got > static_cast<size_t>(kIPMetadataMaxBytes)) return CPOSObject();
      xml.append(block, got);
    }
  }
  ASText text = ASTextFromSizedUnicode(xml.data(), static_cast<ASInt32>(xml.size()), kUTF8);
  // The text is destroyed on return, after MakeStreamDataValue has taken its own copy of the
  // bytes.
  struct Destroy {
    ASText text;
    ~Destroy() { ASTextDestroy(text); }
  } destroy{text};
  return MakeStreamDataValue(text);
}

CPOSObject MakeDocumentIDValue(CosDoc doc) {
  const ASUns8* element1 = nullptr;
  const ASUns8* element0 = nullptr;
  ASUns32 length1 = 0;
  ASUns32 length0 = 0;
  // The object layer answers element 1 first.
  if (!CosDocGetID(doc, &element1, &element0, &length1, &length0)) return CPOSObject();
  CPOSObject array(CPOSObject::NewArray{});
  TesselProcs table = GetPOSArrayProcs();
  auto append = table ? TesselSlot<POSArrayAppendProc>(table, POSArraySlot::Append) : nullptr;
  if (array.Empty() || !append) return CPOSObject();
  for (auto [bytes, length] : {std::pair{element0, length0}, std::pair{element1, length1}}) {
    CPOSObject id;
    InitNewPOSBinData(id, "CosString", bytes, length);
    // An identifier whose binary data could not be made is left out, and an append error is
    // released without stopping the loop.
    if (!id.Empty()) TesselErrorRelease(append(array.Get(), id.Get()));
  }
  return array;
}
