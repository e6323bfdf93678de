// Test environment of the function and stream resources: objects written as PDF text into a
// document of the resource cache's environment, function resources built from them, and
// evaluation through the graphics-manager stand-in.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cos/cos_parser.h"
#include "cos/cos_streams.h"
#include "frame/binder/tessel_catalogue.h"
#include "imaging/resources/ie_function.h"
#include "imaging/tests/res_cache_env.h"
#include "support/streams/as_stm_adaptor.h"

class FunctionTest : public ResCacheTest {
 protected:
  // A direct object of the first document, written as PDF text.
  CosObj Parse(const std::string& text) {
    CosObj made = CosNewNull();
    EXPECT_EQ(RaisedBy([&] {
                ASIOStm stream = ASIOMemRdStmNew(text.data(), static_cast<int32_t>(text.size()));
                CosTokenStream tokens(stream);
                made = CosParseObject(tokens, false)->ToCosObj(doc1_, false, stream);
              }),
              0u)
        << text;
    return made;
  }
  // An indirect stream with the dictionary's entries and the data, stored unfiltered.
  CosObj StreamObj(const std::string& dictText, const std::string& data) {
    const CosObj dict = Parse(dictText);
    ASStm source = ASMemStmOpenRead(data.data(), static_cast<int32_t>(data.size()));
    const CosObj stream =
        CosNewStream(doc1_, 1, source, 0, 0, dict, CosNewNull(), static_cast<ASInt32>(data.size()));
    ASStmClose(source);
    return stream;
  }
  // The code a build of the object raised (0 when it built) and the handle it made; a failed
  // build leaves no entry of its object in the cache.
  template <class T = Function>
  ASErrorCode Build(CosObj obj, Resource<T>* out = nullptr) {
    Resource<T> made;
    const ASErrorCode code = RaisedBy([&] { made = Resource<T>(obj); });
    if (code != 0) {
      EXPECT_EQ(CachedRes::Find(CacheKey(obj, A(ResourceKind<T>::kCategory))), nullptr)
          << "a failed build left a cache entry";
    }
    if (out) *out = made;
    return code;
  }
  // A new indirect dictionary of the first document with the entries, each written as PDF text.
  CosObj Indirect(const std::vector<std::pair<const char*, std::string>>& entries) {
    const CosObj dict = CosNewDict(doc1_, 1);
    for (const auto& [key, text] : entries) CosDictPutByString(dict, key, Parse(text));
    return dict;
  }
  // The function's outputs at the inputs; empty when the graphics manager answered an error.
  static std::vector<float> Apply(const Resource<Function>& handle, std::vector<float> in,
                                  int32_t outputs) {
    const Function* f = Function::Of(handle);
    if (!f || f->grafonFunction.Empty()) return {};
    auto apply = TesselSlot<GrafonFunctionApplyFunctionProc>(f->grafonFunction.Procs(),
                                                             GrafonFunctionSlot::ApplyFunction);
    std::vector<float> out(static_cast<size_t>(outputs), -999.0f);
    TesselErr error = apply(f->grafonFunction.Get(), in.data(), out.data());
    if (error) {
      TesselErrorRelease(error);
      return {};
    }
    return out;
  }
  static std::string NameOf(const Resource<Function>& handle) {
    const Function* f = Function::Of(handle);
    return f && f->name != ASAtomNull ? ASAtomGetString(f->name) : "";
  }
};
