// The graphics manager's published interfaces: each interface's name and its (member, proc type)
// pairs in table order, and the method sets of its objects whose procs depend on the object.
#pragma once

#include <cstdint>

struct GrafonMemberPair {
  const char* member;
  const char* procType;
};

struct GrafonInterfaceDesc {
  const char* name;
  const GrafonMemberPair* members;
  uint32_t count;
};

enum class GrafonInterfaceId : uint32_t {
  NewColorProfile,
  ColorProfile,
  NewColorSpace,
  ColorSpace,
  NewColorSpaceList,
  ColorSpaceList,
  NewDataSource,
  DataSource,
  DisplayListPort,
  FlatteningPort,
  FlatteningPortManager,
  FlatSettings,
  NewFunction,
  Function,
  NewFunctionList,
  FunctionList,
  NewHalftone,
  Halftone,
  NewHalftoneList,
  HalftoneList,
  NewGStatePort,
  NewImage,
  Image,
  NewImageList,
  ImageList,
  NewVirtualImage,
  MultiPlexPort,
  NewPaint,
  Paint,
  NewDictionary,
  SharedBezierPath,
  NewRasterPort,
  RasterPort,
  GDIPort,
  NewOPI,
  OPI,
  kCount
};

enum class GrafonMethodSetId : uint32_t {
  GStatePort,
  VirtualImageIterator,
  VirtualImage,
  Port,
  DictionaryRead,
  DictionaryWrite,
  kCount
};

const GrafonInterfaceDesc& GrafonInterface(GrafonInterfaceId id);
// The name of a method set is the text its objects' containers answer to.
const GrafonInterfaceDesc& GrafonMethodSet(GrafonMethodSetId id);
