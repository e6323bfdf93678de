// Inline images read from content bytes through both entry points: the content compiler's maker
// and the stepping-over reader.
#include "images/model/inline_image.h"

#include <gtest/gtest.h>

#include "cos/cos_parser.h"
#include "images/model/tests/image_xobject_env.h"
#include "imaging/content/ip_inline_images.h"
#include "platform/grafon/grafon.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

// Feeds dictionary text and image bytes from memory streams to the maker and to the skipping
// reader, and checks what each reports. The fixture's Make and Skip build the same stream, run one
// reader under RaisedBy and pack the results into one Outcome, so a single case table can drive
// both. Whatever the reader left unread is drained last, which shows where it stopped. The two
// list tests at the end go round these helpers and call the maker directly with a list's pool.
struct Outcome {
  ASErrorCode code = 0;
  int32_t width = 0;
  int32_t components = 0;
  std::string data;
  uint32_t serial = 0;
  int64_t start = -1, consumed = -1;
  std::string after;  // what the content stream holds after the image
};

class InlineImageTest : public ImageXObjectTest {
 protected:
  // `dict` is the text between BI and ID; `bytes` follow "ID " and hold the data and the EI.
  Outcome Make(const std::string& dict, const std::string& bytes) {
    const std::string all = dict + " ID " + bytes;
    ASIOStm in = ASIOMemRdStmNew(all.data(), static_cast<int32_t>(all.size()));
    Outcome out;
    // The maker takes the page and finds the resources under its Resources key, whereas Skip hands
    // over the resource dictionary itself.
    const CosObj page = Parse("<< /Resources " + resources_ + " >>");
    // A raise leaves the lambda before any field is filled, so a failed case keeps the zeros of a
    // fresh Outcome and only the code tells what happened.
    out.code = RaisedBy([&] {
      const CosObj parsed = CosParseInlineImageDict(doc1_, in);
      // With a null pool the image is owned here and deleted when the lambda ends, so its data has
      // to be copied out before that.
      std::unique_ptr<InlineImage> image(InlineImageMake(in, parsed, nullptr, page));
      out.width = image->width;
      out.components = image->components;
      out.serial = image->serial;
      out.data.assign(static_cast<const char*>(image->dataHolder.Data()), image->dataHolder.Size());
    });
    out.after = Rest(in);
    return out;
  }
  Outcome Skip(const std::string& dict, const std::string& bytes) {
    const std::string all = dict + " ID " + bytes;
    ASIOStm in = ASIOMemRdStmNew(all.data(), static_cast<int32_t>(all.size()));
    Outcome out;
    // If the reader raises before writing these, the outcome reports -1 for both.
    ASInt32 start = -1;
    ASInt64 consumed = -1;
    CosObj parsed = CosNewNull();
    out.code = RaisedBy([&] {
      InlineImageSkip(in, doc1_, Parse(resources_), &start, &consumed, &parsed, &Collect, &out);
    });
    out.start = start;
    out.consumed = consumed;
    out.after = Rest(in);
    return out;
  }
  // The client pointer is the Outcome that Skip passed along. The data is assigned, not appended,
  // so a second delivery would replace the first.
  static void Collect(const void* data, ASInt64 length, void* client) {
    static_cast<Outcome*>(client)->data.assign(static_cast<const char*>(data),
                                               static_cast<size_t>(length));
  }
  // Reads in steps of 64 bytes until lastCount is zero or negative. The stream is used up
  // afterwards, so this must be the last use of it.
  static std::string Rest(ASIOStm& in) {
    std::string rest;
    char buffer[64];
    for (;;) {
      in->Read(buffer, sizeof buffer);
      if (in->lastCount <= 0) break;
      rest.append(buffer, static_cast<size_t>(in->lastCount));
    }
    return rest;
  }

  std::string resources_ = "<< /ColorSpace << /CS0 /DeviceRGB >> >>";
};

TEST_F(InlineImageTest, DictionariesDataAndEndThroughBothEntries) {
  const std::string six("\x01\x02\x03\x04\x05\x06", 6);
  struct Case {
    const char* dict;
    std::string bytes;
    ASErrorCode code;
    int32_t width, components;
  };
  // The first row gives both /W 10 and /Width 20 and expects 10, so the short key wins. The 9 by 2
  // mask needs (9 + 7) / 8 = 2 bytes a row, hence the four bytes of abcd. One stray token between
  // data and EI is tolerated, two raise. Rows that expect a code hold zero sizes, which are not
  // compared.
  const Case cases[] = {
      {"/W 10 /Width 20 /H 1 /BPC 8 /CS /G", "0123456789 EI q", 0, 10, 1},
      {"/Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /CS0", "abcdef\nEI", 0, 2, 3},
      {"/W 2 /H 1 /BPC 16 /CS /G", "abcd EI", 0x20070008, 0, 0},
      {"/W 2 /BPC 8 /CS /G", "ab EI", 0x20070008, 0, 0},
      {"/W 2 /H 1 /BPC 8", "ab EI", 0x20070008, 0, 0},
      {"/IM true /W 8 /H 1 /BPC 2", "a EI", 0x20070033, 0, 0},
      {"/IM true /W 8 /H 1 /CS /RGB", "a EI", 0x20070008, 0, 0},
      {"/IM true /W 9 /H 2 /D [1 0]", "abcd EI", 0, 9, 1},
      {"/W 2 /H 1 /BPC 8 /CS [/I /RGB 1 <010203040506>]", "ab EI", 0, 2, 1},
      {"/W 2 /H 1 /BPC 8 /CS [/Indexed /DeviceRGB 1 <0102030405>]", "ab EI", 0x20070037, 0, 0},
      {"/W 2 /H 1 /BPC 8 /CS [/I /Lab 1 <010203040506>]", "ab EI", 0x20070037, 0, 0},
      {"/W 2 /H 1 /BPC 8 /CS [/I /G 256 <01>]", "ab EI", 0x20070037, 0, 0},
      {"/W 2 /H 1 /BPC 8 /CS [/I /G]", "ab EI", 0x20070037, 0, 0},
      {"/W 2 /H 1 /BPC 8 /CS /Missing", "ab EI", 0x20070037, 0, 0},
      {"/W 2 /H 1 /BPC 8 /CS /G", "ab x EI", 0, 2, 1},
      {"/W 2 /H 1 /BPC 8 /CS /G", "ab x y EI", 0x20070025, 0, 0},
      {"/W 4 /H 1 /BPC 8 /CS /G", "abc", 0x2007001E, 0, 0},
      {"/W 2 /H 1 /BPC 8 /CS /G /F /Foo", "ab EI", 0x20010028, 0, 0},
      {"/W 3 /H 1 /BPC 8 /CS /G /F /AHx", "616263> EI", 0, 3, 1},
  };
  for (const Case& c : cases) {
    for (bool skip : {false, true}) {
      // Cleared before every run, so that a dirty document afterwards can only come from this one
      // read.
      CosDocSetDirty(doc1_, 0);
      const Outcome o = skip ? Skip(c.dict, c.bytes) : Make(c.dict, c.bytes);
      EXPECT_EQ(o.code, c.code) << c.dict << (skip ? " (skip)" : " (make)");
      if (c.code != 0 || o.code != 0) continue;
      EXPECT_FALSE(CosDocIsDirty(doc1_)) << c.dict;
      if (!skip) {
        EXPECT_EQ(o.width, c.width) << c.dict;
        EXPECT_EQ(o.components, c.components) << c.dict;
      }
    }
  }
}

TEST_F(InlineImageTest, DataPositionsAndWhatFollowsTheImage) {
  const Outcome skipped = Skip("/W 4 /H 1 /BPC 8 /CS /G", "wxyz EI Q");
  ASSERT_EQ(skipped.code, 0u);
  EXPECT_EQ(skipped.data, "wxyz");
  EXPECT_EQ(skipped.start, static_cast<int64_t>(std::string("/W 4 /H 1 /BPC 8 /CS /G ID ").size()));
  // Only the four data bytes count, not the EI. The space after EI has been read as well, since
  // the rest of the stream begins with Q.
  EXPECT_EQ(skipped.consumed, 4);
  EXPECT_EQ(skipped.after, "Q");
  // The pairs 77 78 79 7a decode to wxyz. The filter passes over the spaces and ends at the >
  // sign.
  const Outcome made = Make("/W 4 /H 1 /BPC 8 /CS /G /F /AHx", "77 78 79 7a> EI Q");
  ASSERT_EQ(made.code, 0u);
  EXPECT_EQ(made.data, "wxyz");
  EXPECT_EQ(made.after, "Q");
}

TEST_F(InlineImageTest, SerialsFollowOneAnother) {
  const Outcome first = Make("/W 1 /H 1 /BPC 8 /CS /G", "a EI");
  const Outcome second = Make("/W 1 /H 1 /BPC 8 /CS /G", "b EI");
  ASSERT_EQ(first.code, 0u);
  ASSERT_EQ(second.code, 0u);
  // The step must be exactly one, so nothing between the two calls may make another inline image.
  EXPECT_EQ(second.serial, first.serial + 1);
}

TEST_F(InlineImageTest, ForgedSizeCostsOnlyTheBytesDelivered) {
  // 2^31 bytes and more are refused before anything is allocated; below, a short stream ends
  // with the short-data error after a few bytes.
  EXPECT_EQ(Make("/W 65536 /H 65536 /BPC 8 /CS /G", "ab EI").code, 0x40000002u);
  // 40000 x 40000 is 1,600,000,000 bytes, below the limit of 2,147,483,648, so the size is
  // accepted and the read fails only when the stream runs out.
  EXPECT_EQ(Make("/W 40000 /H 40000 /BPC 8 /CS /G", "ab EI").code, 0x2007001Eu);
}

TEST_F(InlineImageTest, ListPoolHoldsBothKinds) {
  IIList list;
  const std::string all = "/W 9 /H 1 /IM true ID ab EI";
  ASIOStm in = ASIOMemRdStmNew(all.data(), static_cast<int32_t>(all.size()));
  ASSERT_EQ(RaisedBy([&] {
              const CosObj parsed = CosParseInlineImageDict(doc1_, in);
              // Not deleted here, unlike the image in Make: it is made with the list's pool and
              // then handed to the list.
              InlineImage* image = InlineImageMake(in, parsed, list.Pool(), CosNewNull());
              EXPECT_EQ(image->imageMask, 1);
              EXPECT_EQ(list.Add(image), 0);
            }),
            0u);
}

// The masks of one list share the gray space the first of them made; a mask made apart has one
// of its own.
TEST_F(InlineImageTest, AListsMasksShareOneGraySpace) {
  auto spaceOf = [](InlineImage* image) {
    return GrafonTestObjectInfo(image->grafonImage.Get())->held[0];
  };
  IIList list;
  const std::string all =
      "/W 9 /H 1 /IM true ID ab EI /W 8 /H 2 /IM true /D [1 0] ID cd EI "
      "/W 9 /H 1 /IM true ID ef EI";
  ASIOStm in = ASIOMemRdStmNew(all.data(), static_cast<int32_t>(all.size()));
  ASSERT_EQ(RaisedBy([&] {
              InlineImage* made[3] = {};
              // Each image must be made before the next dictionary is parsed, because the maker
              // leaves the stream just behind its EI.
              for (int i = 0; i < 3; ++i) {
                const CosObj parsed = CosParseInlineImageDict(doc1_, in);
                made[i] = InlineImageMake(in, parsed, list.Pool(), CosNewNull(),
                                          i < 2 ? list.MaskSpace() : nullptr);
                list.Add(made[i]);
              }
              // Checked first, because with an empty space two null pointers would compare equal
              // below and prove nothing.
              ASSERT_FALSE(list.MaskSpace()->Empty());
              EXPECT_EQ(spaceOf(made[0]), list.MaskSpace()->Get());
              EXPECT_EQ(spaceOf(made[1]), list.MaskSpace()->Get());
              EXPECT_NE(spaceOf(made[2]), list.MaskSpace()->Get());
              // A null space would also pass the inequality above, so the third mask must be shown
              // to have one at all.
              EXPECT_NE(spaceOf(made[2]), nullptr);
            }),
            0u);
}

}  // namespace
