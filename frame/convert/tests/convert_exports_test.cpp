// The two conversion exports over the conversion, with a handle that stands for a fake document.
#include <string>

#include "frame/convert/tests/convert_env.h"
#include "frame/exports/exports_private.h"
#include "support/streams/as_stm_formatter.h"

// The test's handles are the fake documents themselves.
PDDoc SorvexDocHandleGetDoc(const SorvexDocHandle* handle) {
  return reinterpret_cast<PDDoc>(const_cast<SorvexDocHandle*>(handle));
}

namespace {

int32_t Append(const void* bytes, int32_t count, void* clientData) {
  static_cast<std::string*>(clientData)
      ->append(static_cast<const char*>(bytes), static_cast<size_t>(count));
  return count;
}

using ConvertExportsTest = ConvertTest;

TEST_F(ConvertExportsTest, DefaultsFollowTheVersionInForce) {
  EXPECT_EQ(SorvexDefaultParams(), ConvertDefaultParams(0x4E0078));
  EXPECT_EQ(SorvexDefaultParams()->size, SORVEX_CONVERT_PARAMS_SIZE_4E0078);
  FrameSetVersion(0x370000);
  EXPECT_EQ(SorvexDefaultParams()->size, SORVEX_CONVERT_PARAMS_SIZE_370000);
  FrameSetVersion(0x460075);
  EXPECT_EQ(SorvexDefaultParams()->size, SORVEX_CONVERT_PARAMS_SIZE_460071);
}

TEST_F(ConvertExportsTest, ConvertGivesTheCodeOfWhatFailed) {
  fake::Doc doc;
  doc.pages.resize(1);
  auto* handle = reinterpret_cast<SorvexDocHandle*>(&doc);
  std::string out;
  SorvexConvertParams params = *SorvexDefaultParams();
  EXPECT_EQ(SorvexConvert(nullptr, Append, &params, nullptr, 0, 0, &out), 0x40000003u);
  EXPECT_EQ(SorvexConvert(handle, Append, nullptr, nullptr, 0, 0, &out), 0x40000003u);
  EXPECT_EQ(SorvexConvert(handle, nullptr, &params, nullptr, 0, 0, &out), 0x40000003u);
  // The job is not available yet.
  EXPECT_EQ(SorvexConvert(handle, Append, &params, nullptr, 0, 0, &out), 0x40000001u);
  // What the job writes before it fails stays written, and its code comes back.
  fake::Convert().job = [](PDPrintClient* client) {
    ASStm stream = fake::OpenJobStream(client);
    ASStmPutString(stream, "%!PS\n");
    ASStmClose(stream);
    ASRaise(0x40070010);
  };
  EXPECT_EQ(SorvexConvert(handle, Append, &params, nullptr, 0, 0, &out), 0x40070010u);
  EXPECT_EQ(out, "%!PS\n");
  EXPECT_EQ(fake::Convert().fontStatesFreed, fake::Convert().fontStatesMade);
}

}  // namespace
