// The built-in CJK font tables of the four code pages and the candidate names of the eight
// default-font slots: the collections' predefined fonts (also in their "-Lark" resource forms),
// common fonts of each code page and free CJK faces that Debian packages.
#include <iterator>

#include "fonts/model/engine/host_cjk.h"

namespace {

// Classification: family class, subclass, family kind, serif style, weight; flag 0x10 proportional,
// 0x40 never an installed match.
const HostCJKSourceEntry k932[] = {
    {"Ryumin-Light", "Ryumin Light", {1, 5, 2, 2, 3}, 0x00},
    {"GothicBBB-Medium", "GothicBBB Medium", {8, 1, 2, 11, 5}, 0x00},
    {"HeiseiMin-W3", "Heisei Mincho W3", {1, 5, 2, 2, 3}, 0x00},
    {"HeiseiKakuGo-W5", "Heisei Kaku Gothic W5", {8, 1, 2, 11, 5}, 0x00},
    {"HeiseiMin-W3-Lark", nullptr, {1, 5, 2, 2, 3}, 0x00},
    {"HeiseiKakuGo-W5-Lark", nullptr, {8, 1, 2, 11, 5}, 0x00},
    {"HeiseiMin-W3-LarkSub", nullptr, {1, 5, 2, 2, 3}, 0x40},
    {"HeiseiKakuGo-W5-LarkSub", nullptr, {8, 1, 2, 11, 5}, 0x40},
    {"KozMinPro-Light", "Kozuka Mincho Pro L", {1, 5, 2, 2, 2}, 0x10},
    {"KozMinPro-Regular", "Kozuka Mincho Pro R", {1, 5, 2, 2, 3}, 0x10},
    {"KozMinPro-Medium", "Kozuka Mincho Pro M", {1, 5, 2, 2, 5}, 0x10},
    {"KozMinPro-Bold", "Kozuka Mincho Pro B", {1, 5, 2, 2, 7}, 0x10},
    {"KozMinPro-Heavy", "Kozuka Mincho Pro H", {1, 5, 2, 2, 9}, 0x10},
    {"KozGoPro-Light", "Kozuka Gothic Pro L", {8, 1, 2, 11, 2}, 0x10},
    {"KozGoPro-Regular", "Kozuka Gothic Pro R", {8, 1, 2, 11, 3}, 0x10},
    {"KozGoPro-Medium", "Kozuka Gothic Pro M", {8, 1, 2, 11, 5}, 0x10},
    {"KozGoPro-Bold", "Kozuka Gothic Pro B", {8, 1, 2, 11, 7}, 0x10},
    {"KozGoPro-Heavy", "Kozuka Gothic Pro H", {8, 1, 2, 11, 9}, 0x10},
    {"KozMinStd-Regular", "Kozuka Mincho Std R", {1, 5, 2, 2, 3}, 0x10},
    {"KozGoStd-Medium", "Kozuka Gothic Std M", {8, 1, 2, 11, 5}, 0x10},
    {"KozMinPr6N-Regular", "Kozuka Mincho Pr6N R", {1, 5, 2, 2, 3}, 0x10},
    {"KozGoPr6N-Medium", "Kozuka Gothic Pr6N M", {8, 1, 2, 11, 5}, 0x10},
    {"HiraMinPro-W3", "Hiragino Mincho Pro W3", {1, 5, 2, 2, 3}, 0x10},
    {"HiraMinPro-W6", "Hiragino Mincho Pro W6", {1, 5, 2, 2, 6}, 0x10},
    {"HiraKakuPro-W3", "Hiragino Kaku Gothic Pro W3", {8, 1, 2, 11, 3}, 0x10},
    {"HiraKakuPro-W6", "Hiragino Kaku Gothic Pro W6", {8, 1, 2, 11, 6}, 0x10},
    {"HiraKakuStd-W8", "Hiragino Kaku Gothic Std W8", {8, 1, 2, 11, 8}, 0x10},
    {"HiraMaruPro-W4", "Hiragino Maru Gothic Pro W4", {8, 9, 2, 15, 4}, 0x10},
    {"MidashiMin-MA31", "Midashi Mincho MA31", {1, 5, 2, 2, 7}, 0x00},
    {"MidashiGo-MB31", "Midashi Gothic MB31", {8, 1, 2, 11, 7}, 0x00},
    {"Jun101-Light", "Jun 101 Light", {8, 9, 2, 15, 2}, 0x00},
    {"FutoMinA101-Bold", "Futo Mincho A101 Bold", {1, 5, 2, 2, 7}, 0x00},
    {"FutoGoB101-Bold", "Futo Gothic B101 Bold", {8, 1, 2, 11, 7}, 0x00},
    {"IPAMincho", "IPAMincho", {1, 5, 2, 2, 5}, 0x00},
    {"IPAPMincho", "IPAPMincho", {1, 5, 2, 2, 5}, 0x10},
    {"IPAGothic", "IPAGothic", {8, 1, 2, 11, 5}, 0x00},
    {"IPAPGothic", "IPAPGothic", {8, 1, 2, 11, 5}, 0x10},
    {"IPAexMincho", "IPAexMincho", {1, 5, 2, 2, 5}, 0x10},
    {"IPAexGothic", "IPAexGothic", {8, 1, 2, 11, 5}, 0x10},
    {"NotoSerifCJKjp-Regular", "Noto Serif CJK JP", {1, 5, 2, 2, 3}, 0x10},
    {"NotoSansCJKjp-Regular", "Noto Sans CJK JP", {8, 1, 2, 11, 3}, 0x10},
    {"NotoSansCJKjp-Bold", "Noto Sans CJK JP Bold", {8, 1, 2, 11, 7}, 0x10},
    {"VL-Gothic-Regular", "VL Gothic", {8, 1, 2, 11, 5}, 0x00},
};

// Code page 936, simplified Chinese. Rows pair a PostScript-style name with a spaced display name,
// and the "-Lark" and "-LarkSub" rows give nullptr for the second, so a reader of this table must
// test it before use. Each "-Lark" row has the same five classification numbers as its base font.
// The matching "-LarkSub" row repeats them too and differs only in flag 0x40, which keeps it out
// of installed matches.
const HostCJKSourceEntry k936[] = {
    {"STSong-Light", "STSong Light", {1, 5, 2, 2, 3}, 0x00},
    {"STHeiti-Regular", "STHeiti Regular", {8, 1, 2, 11, 5}, 0x00},
    {"STSong-Light-Lark", nullptr, {1, 5, 2, 2, 3}, 0x00},
    {"STSong-Light-LarkSub", nullptr, {1, 5, 2, 2, 3}, 0x40},
    {"STHeiti-Regular-Lark", nullptr, {8, 1, 2, 11, 5}, 0x00},
    {"STHeiti-Regular-LarkSub", nullptr, {8, 1, 2, 11, 5}, 0x40},
    {"STSongStd-Light", "STSong Std L", {1, 5, 2, 2, 3}, 0x10},
    {"AdobeSongStd-Light", "Adobe Song Std L", {1, 5, 2, 2, 3}, 0x10},
    {"AdobeHeitiStd-Regular", "Adobe Heiti Std R", {8, 1, 2, 11, 5}, 0x10},
    {"AdobeFangsongStd-Regular", "Adobe Fangsong Std R", {1, 5, 2, 2, 4}, 0x10},
    {"AdobeKaitiStd-Regular", "Adobe Kaiti Std R", {10, 1, 2, 2, 5}, 0x10},
    {"NotoSerifCJKsc-Regular", "Noto Serif CJK SC", {1, 5, 2, 2, 3}, 0x10},
    {"NotoSansCJKsc-Regular", "Noto Sans CJK SC", {8, 1, 2, 11, 3}, 0x10},
    {"ARPLUMingCN", "AR PL UMing CN", {1, 5, 2, 2, 3}, 0x00},
    {"ARPLUKaiCN", "AR PL UKai CN", {10, 1, 2, 2, 5}, 0x00},
    {"WenQuanYiZenHei", "WenQuanYi Zen Hei", {8, 1, 2, 11, 5}, 0x10},
};

// Code page 949, Korean. The weight is the last number of the classification and has to be set by
// hand, since the name does not decide it: HYKHeadLine-Medium carries 7, the same as the Bold
// rows, while HYGoThic-Medium carries 5. HYRGoThic-Medium also differs from the other gothic rows
// in subclass and serif style (9 and 15 instead of 1 and 11).
const HostCJKSourceEntry k949[] = {
    {"HYSMyeongJo-Medium", "HYSMyeongJo Medium", {1, 5, 2, 2, 5}, 0x00},
    {"HYGoThic-Medium", "HYGoThic Medium", {8, 1, 2, 11, 5}, 0x00},
    {"HYSMyeongJo-Medium-Lark", nullptr, {1, 5, 2, 2, 5}, 0x00},
    {"HYSMyeongJo-Medium-LarkSub", nullptr, {1, 5, 2, 2, 5}, 0x40},
    {"HYGoThic-Medium-Lark", nullptr, {8, 1, 2, 11, 5}, 0x00},
    {"HYGoThic-Medium-LarkSub", nullptr, {8, 1, 2, 11, 5}, 0x40},
    {"HYSMyeongJoStd-Medium", "HYSMyeongJo Std M", {1, 5, 2, 2, 5}, 0x10},
    {"HYGoThicStd-Medium", "HYGoThic Std M", {8, 1, 2, 11, 5}, 0x10},
    {"HYRGoThic-Medium", "HYRGoThic Medium", {8, 9, 2, 15, 5}, 0x00},
    {"HYKHeadLine-Medium", "HYKHeadLine Medium", {8, 1, 2, 11, 7}, 0x00},
    {"AdobeMyungjoStd-Medium", "Adobe Myungjo Std M", {1, 5, 2, 2, 5}, 0x10},
    {"AdobeGothicStd-Bold", "Adobe Gothic Std B", {8, 1, 2, 11, 7}, 0x10},
    {"NotoSerifCJKkr-Regular", "Noto Serif CJK KR", {1, 5, 2, 2, 3}, 0x10},
    {"NotoSerifCJKkr-Bold", "Noto Serif CJK KR Bold", {1, 5, 2, 2, 7}, 0x10},
    {"NotoSansCJKkr-Regular", "Noto Sans CJK KR", {8, 1, 2, 11, 3}, 0x10},
    {"NotoSansCJKkr-Bold", "Noto Sans CJK KR Bold", {8, 1, 2, 11, 7}, 0x10},
    {"UnBatang", "UnBatang", {1, 5, 2, 2, 5}, 0x10},
    {"UnDotum", "UnDotum", {8, 1, 2, 11, 5}, 0x10},
    {"UnGraphic", "UnGraphic", {8, 1, 2, 11, 5}, 0x10},
    {"UnGungseo", "UnGungseo", {10, 1, 2, 2, 5}, 0x10},
    {"NanumMyeongjo", "NanumMyeongjo", {1, 5, 2, 2, 5}, 0x10},
    {"NanumGothic", "NanumGothic", {8, 1, 2, 11, 5}, 0x10},
    {"Baekmuk-Batang", "Baekmuk Batang", {1, 5, 2, 2, 5}, 0x00},
};

// Code page 950, traditional Chinese. The flag is independent of the classification: MSung-Light
// and MSungStd-Light share {1, 5, 2, 2, 3}, yet only the Std row has 0x10 and counts as
// proportional. A new row therefore needs both parts checked.
const HostCJKSourceEntry k950[] = {
    {"MSung-Light", "MSung Light", {1, 5, 2, 2, 3}, 0x00},
    {"MHei-Medium", "MHei Medium", {8, 1, 2, 11, 5}, 0x00},
    {"MSung-Light-Lark", nullptr, {1, 5, 2, 2, 3}, 0x00},
    {"MSung-Light-LarkSub", nullptr, {1, 5, 2, 2, 3}, 0x40},
    {"MHei-Medium-Lark", nullptr, {8, 1, 2, 11, 5}, 0x00},
    {"MHei-Medium-LarkSub", nullptr, {8, 1, 2, 11, 5}, 0x40},
    {"MSungStd-Light", "MSung Std L", {1, 5, 2, 2, 3}, 0x10},
    {"MHeiStd-Medium", "MHei Std M", {8, 1, 2, 11, 5}, 0x10},
    {"AdobeMingStd-Light", "Adobe Ming Std L", {1, 5, 2, 2, 3}, 0x10},
    {"AdobeFanHeitiStd-Bold", "Adobe Fan Heiti Std B", {8, 1, 2, 11, 7}, 0x10},
    {"NotoSerifCJKtc-Regular", "Noto Serif CJK TC", {1, 5, 2, 2, 3}, 0x10},
    {"NotoSansCJKtc-Regular", "Noto Sans CJK TC", {8, 1, 2, 11, 3}, 0x10},
    {"ARPLUMingTW", "AR PL UMing TW", {1, 5, 2, 2, 3}, 0x00},
    {"ARPLUKaiTW", "AR PL UKai TW", {10, 1, 2, 2, 5}, 0x00},
    {"ARPLMingti2LBig5", "AR PL Mingti2L Big5", {1, 5, 2, 2, 3}, 0x00},
    {"ARPLKaitiMBig5", "AR PL KaitiM Big5", {10, 1, 2, 2, 5}, 0x00},
};

// Slots 0 and 1 hold Japanese names. This one puts gothic faces first, then four mincho faces, and
// closes with HeiseiKakuGo-W5-Lark. Some names, such as KozGoProVI-Medium and
// KozGoStd-Medium-Lark, have no row in k932, so code that looks a candidate up there must accept a
// miss.
const char* const kSlot0[] = {"KozGoPr6N-Medium", "KozGoProVI-Medium", "KozGoPro-Medium", "KozGoStd-Medium-Lark", "IPAGothic", "KozMinPr6N-Regular", "KozMinProVI-Regular", "KozMinPro-Regular", "KozMinStd-Regular", "HeiseiKakuGo-W5-Lark"};
// Mincho faces only. Its first four names are the same four, in the same order, that slot 0 lists
// after its gothic faces.
const char* const kSlot1[] = {"KozMinPr6N-Regular", "KozMinProVI-Regular", "KozMinPro-Regular", "KozMinStd-Regular", "IPAMincho", "HeiseiMin-W3-Lark"};
// Slots 2 and 3 hold the same six traditional Chinese names and differ only in order: here the
// MSung pair comes before the MHei pair. Sorting either list would erase the difference between
// the slots.
const char* const kSlot2[] = {"AdobeMingStd-Light", "MSungStd-Light", "MSung-Light-Lark", "MSung-Light-LarkSub", "MHei-Medium-Lark", "MHei-Medium-LarkSub"};
const char* const kSlot3[] = {"AdobeMingStd-Light", "MSungStd-Light", "MHei-Medium-Lark", "MHei-Medium-LarkSub", "MSung-Light-Lark", "MSung-Light-LarkSub"};
// Simplified Chinese, led by a heiti face but with the song faces ahead of the STHeiti resource
// forms. Every name here and in slot 5 has a row in k936.
const char* const kSlot4[] = {"AdobeHeitiStd-Regular", "AdobeSongStd-Light", "STSongStd-Light", "STSong-Light-Lark", "STSong-Light-LarkSub", "STHeiti-Regular-Lark", "STHeiti-Regular-LarkSub", "NotoSansCJKsc-Regular"};
// The song-style counterpart of slot 4: each name has the classification {1, 5, 2, 2, 3} in k936,
// and no heiti face appears.
const char* const kSlot5[] = {"AdobeSongStd-Light", "STSongStd-Light", "STSong-Light-Lark", "STSong-Light-LarkSub", "NotoSerifCJKsc-Regular"};
// Korean. Slots 6 and 7 share their first two names, then swap the order of the two "-Lark" forms.
// They also end differently, here with the HYGoThic "-LarkSub" form and in slot 7 with the
// HYSMyeongJo one, so one list cannot stand in for the other.
const char* const kSlot6[] = {"AdobeMyungjoStd-Medium", "HYSMyeongJoStd-Medium", "HYSMyeongJo-Medium-Lark", "HYGoThic-Medium-Lark", "HYGoThic-Medium-LarkSub"};
const char* const kSlot7[] = {"AdobeMyungjoStd-Medium", "HYSMyeongJoStd-Medium", "HYGoThic-Medium-Lark", "HYSMyeongJo-Medium-Lark", "HYSMyeongJo-Medium-LarkSub"};

}  // namespace

// Picks a table by exact code page number and returns it with its row count. The tables have
// static storage, so the caller borrows the pointer and must not free it. The count is stored on
// every path without a null test, so a valid count pointer is required.
const HostCJKSourceEntry* HostCJKSourceTable(ASInt32 codePage, ASInt32* count) {
  switch (codePage) {
    // The count is taken from the array itself with std::size, because the returned pointer no
    // longer carries a length and the tables have no end marker. Rows can be added without
    // touching this switch.
    case 932:
      *count = static_cast<ASInt32>(std::size(k932));
      return k932;
    case 936:
      *count = static_cast<ASInt32>(std::size(k936));
      return k936;
    case 949:
      *count = static_cast<ASInt32>(std::size(k949));
      return k949;
    case 950:
      *count = static_cast<ASInt32>(std::size(k950));
      return k950;
    // Another code page, 1252 for example, gives null and a count of 0, so a loop bounded by the
    // count does nothing.
    default:
      *count = 0;
      return nullptr;
  }
}

// Returns one slot's names and their number. The lists run from 5 names (slots 5, 6 and 7) to 10
// (slot 0) and have no null at the end, so the count is the only bound. The storage is static and
// stays with this module.
const char* const* HostCJKDefaultCandidates(ASInt32 slot, ASInt32* count) {
  // The row position is the slot number, so rows must not be reordered.
  static const struct {
    const char* const* names;
    ASInt32 count;
  } kSlots[] = {
      {kSlot0, static_cast<ASInt32>(std::size(kSlot0))},
      {kSlot1, static_cast<ASInt32>(std::size(kSlot1))},
      {kSlot2, static_cast<ASInt32>(std::size(kSlot2))},
      {kSlot3, static_cast<ASInt32>(std::size(kSlot3))},
      {kSlot4, static_cast<ASInt32>(std::size(kSlot4))},
      {kSlot5, static_cast<ASInt32>(std::size(kSlot5))},
      {kSlot6, static_cast<ASInt32>(std::size(kSlot6))},
      {kSlot7, static_cast<ASInt32>(std::size(kSlot7))},
  };
  // The 8 must equal the number of rows in kSlots. Slots -1 and 8 both give null with a count of
  // 0, while 7 is the last one accepted.
  if (slot < 0 || slot >= 8) {
    *count = 0;
    return nullptr;
  }
  *count = kSlots[slot].count;
  return kSlots[slot].names;
}
