// The plain stream resource: where a stream's data comes from (its filters, whether the data is
// external) and, for sample tables, how many decoded bytes were used.
#pragma once

#include "imaging/ie_resource.h"

class Stream;

template <>
struct ResourceKind<Stream> {
  static constexpr const char* kCategory = "stream";
  static constexpr bool kWithOwner = false;
  static constexpr const char* kRequired = nullptr;
  static CachedRes* Build(CosObj obj, const CacheKey& key, const IPMachine* machine);
};

class Stream : public CachedRes {
 public:
  Stream(const CacheKey& key, ASInt32 external, CosObj filter, CosObj decodeParms);
  ~Stream() override = default;

  // Borrowed: the stream resource a handle holds, or null.
  static Stream* Of(const Resource<Stream>& handle) { return static_cast<Stream*>(handle.get()); }

  ASUns32 words[2] = {0, 0};
  ASUns32 decodedSize = 0;  // bytes a sampled function read from the decoded data
  ASInt32 external;         // 1 when the data lives in a file named by F
  CosObj filter;
  CosObj decodeParms;
};

// Builds the stream resource of the key's object and hands it to out.  A negative Length raises
// 0x20070002.
void StreamResourceBuild(const CacheKey& key, Resource<Stream>& out);
