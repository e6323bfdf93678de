// Member lists of the bound interfaces and method sets, in slot order.
#include "frame/binder/tessel_catalogue.h"

#include <array>
#include <cstddef>

#include "platform/grafon/grafon_member_lists.h"

namespace {

// The graphics manager's published lists in the binder's form, so both read one table.
template <size_t N>
constexpr std::array<TesselMemberName, N> AsMemberNames(const GrafonMemberPair (&list)[N]) {
  // The value-initialised array is filled by index because a constexpr function needs every
  // element set. The pointers are copied, not the text, so the strings must have static storage,
  // as literals do.
  std::array<TesselMemberName, N> names{};
  for (size_t i = 0; i < N; ++i) names[i] = {list[i].member, list[i].procType};
  return names;
}

// Row order is the contract: TesselResolveInterface stores the proc of row i in slot i, and
// callers cast that slot to a fixed type. Moving a row without moving its slot enumerator makes
// callers use one proc with another's signature. The row count must also equal kCount, since that
// is how far the list is read.
constexpr TesselMemberName kTesselStringMembers[] = {
    {"NewStringAtom", "TesselNewStringAtomProc"},
    {"DeleteStringAtom", "TesselDeleteStringAtomProc"},
    {"GetCString", "TesselGetCStringProc"},
    {"AddRef", "TesselAddRefStringAtomProc"},
};
// AddRef and Release are the two slots TesselResetErrorProcs replaces with no-ops. AddRef returns
// its argument there because its signature has a result. The type string carries a version suffix,
// so it must change together with the C++ proc type used to call the slot.
constexpr TesselMemberName kTesselErrorMembers[] = {
    {"NewError", "TesselNewErrorProc"},
    {"GetCoreError", "TesselGetCoreErrorProc"},
    {"AddRef", "TesselErrorAddRefProcV2"},
    {"Release", "TesselErrorReleaseProc"},
    {"GetErrorMessage", "TesselErrorGetMessageProc"},
    {"GetComponent", "TesselErrorGetComponentProc"},
    {"GetID", "TesselErrorGetIDProc"},
    {"GetErrorInfo", "TesselGetErrorInfoProc"},
};
// TesselMemFree reads the Free slot straight from the table, while TesselMemAlloc goes through the
// getter. Free is asked for before Realloc and Alloc, because resolution runs from the last row
// upwards.
constexpr TesselMemberName kTesselMemoryMembers[] = {
    {"Alloc", "TesselMemAllocProc"},
    {"Realloc", "TesselMemReallocProc"},
    {"Free", "TesselMemFreeProc"},
    {"GetBlockSize", "TesselMemGetBlockSizeProc"},
};
// All sixteen rows must resolve or the binder does not start, because BindContainer needs the
// complete table. GetOffsetToPrimaryInstance is the last row and so the first one asked for.
// GetMethod is the slot through which all the method sets further down are looked up.
constexpr TesselMemberName kTesselContainerMembers[] = {
    {"NewFullContainer", "TesselNewFullContainerV5Proc"},
    {"NewContainer", "TesselNewContainerV2Proc"},
    {"CloneContainer", "TesselCloneContainerProc"},
    {"AddRef", "TesselAddRefContainerV2Proc"},
    {"Release", "TesselReleaseContainerProc"},
    {"DecrementWithoutDelete", "TesselDecrementWithoutDeleteProc"},
    {"DeleteUnownedContainer", "TesselDeleteUnownedContainerProc"},
    {"RegisterInterface", "TesselRegisterInterfaceV2Proc"},
    {"RegisterInstance", "TesselRegisterInstanceV2Proc"},
    {"GetMethod", "TesselGetMethodV3Proc"},
    {"GetParentMethod", "TesselGetParentMethodV2Proc"},
    {"GetInstance", "TesselGetInstanceProc"},
    {"NGetInstance", "TesselNGetInstanceProc"},
    {"GetSignature", "TesselGetSignatureProc"},
    {"DebugGetRefCountAddr", "TesselGetRefCountAddrProc"},
    {"GetOffsetToPrimaryInstance", "TesselGetOffsetToPrimaryInstProc"},
};
// Release is the slot that TesselResetSharedBuffProcs fills with a no-op, so its position must
// stay in step with TesselSharedBuffSlot::Release.
constexpr TesselMemberName kTesselSharedBuffMembers[] = {
    {"NewBuffer", "TesselSharedBuffNewBufferV2Proc"},
    {"DeleteUnowned", "TesselSharedBuffDelUnownedProc"},
    {"AddRef", "TesselSharedBuffAddRefProc"},
    {"Release", "TesselSharedBuffReleaseProc"},
    {"GetBuffer", "TesselSharedBuffGetBufferProc"},
    {"GetSize", "TesselSharedBuffGetSizeProc"},
};
// AddClientPurge and RemoveClientPurge share one proc type, so only the member string tells them
// apart. Swapping the two rows would still resolve and still match the signature, yet each slot
// would then do the other's work.
constexpr TesselMemberName kTesselCacheMembers[] = {
    {"NewCacheID", "TesselCacheNewCacheIDProc"},
    {"AddRef", "TesselCacheAddRefProc"},
    {"Release", "TesselCacheReleaseProc"},
    {"Attach", "TesselCacheAttachProcV2"},
    {"Add", "TesselCacheAddProc"},
    {"UpdateCost", "TesselCacheUpdateCostProc"},
    {"MarkNoPurge", "TesselCacheMarkNoPurgeProc"},
    {"MarkPurge", "TesselCacheMarkPurgeProc"},
    {"GetCacheTime", "TesselCacheGetCacheTimeProc"},
    {"CurrentCacheSize", "TesselCurrentCacheSizeProc"},
    {"NewCachePurge", "TesselCacheNewCachePurgeProc"},
    {"PurgeNextBlock", "TesselCachePurgeNextBlockProc"},
    {"DeleteCachePurge", "TesselCacheDeleteCachePurgeProc"},
    {"PurgeAllStaticCaches", "TesselCachePurgeAllStaticCachesProc"},
    {"AddClientPurge", "TesselCacheAddRemoveClientPurgeProcV2"},
    {"RemoveClientPurge", "TesselCacheAddRemoveClientPurgeProcV2"},
    {"NewCacheSet", "TesselCacheNewCacheSetProc"},
    {"AddRefCacheSet", "TesselCacheAddRefCacheSetProc"},
    {"DeleteCacheSet", "TesselCacheDeleteCacheSetProc"},
    {"SearchForID", "TesselCacheSearchForIDProc"},
    {"RemoveID", "TesselCacheRemoveIDProc"},
    {"RemoveIDs", "TesselCacheRemoveIDsProc"},
};
// Row 0, NewPositionableMemoryStream, is the slot cleared when this interface cannot be resolved,
// so a null there marks the whole table as unusable, not just that one maker.
constexpr TesselMemberName kTesselStreamFactoryMembers[] = {
    {"NewPositionableMemoryStream", "TesselNewPositionableMemoryStreamProc"},
    {"NewPositionableBufferStream", "TesselNewPositionableBufferStreamProc"},
    {"NewPositionableFileStream", "TesselNewPositionableFileStreamProc"},
    {"NewClientSimpleStream", "TesselNewClientSimpleStreamProc"},
    {"NewClientRewindableStream", "TesselNewClientRewindableStreamProc"},
    {"NewClientPositionableStream", "TesselNewClientPositionableStreamProc"},
};
// NewNullProgress sits in row 0 and is asked for last, so a first resolution that finds it has
// found the other four as well.
constexpr TesselMemberName kTesselProgressMembers[] = {
    {"NewNullProgress", "TesselProgressNewNullProgressProc"},
    {"NewClientProgress", "TesselProgressNewClientProgressProc"},
    {"AddRef", "TesselProgressAddRefProc"},
    {"Release", "TesselProgressReleaseProc"},
    {"Update", "TesselProgressUpdateProc"},
};
// With two rows, Release is looked up before AddRef. If Release is missing, AddRef is never asked
// for and the getter answers null.
constexpr TesselMemberName kKVBaseMembers[] = {
    {"AddRef", "KVBaseAddRefProc"},
    {"Release", "KVBaseReleaseProc"},
};
// The version suffixes differ from row to row, V3 for two makers and V2 for the two CP ones. Each
// belongs to its own proc type and cannot be changed for the set as a whole.
constexpr TesselMemberName kKVNewTextMembers[] = {
    {"NewText", "KVNewTextProcV3"},
    {"NewCPText", "KVNewTextCPProcV2"},
    {"NewFontInstText", "KVNewTextFontInstanceProcV3"},
    {"NewFontInstCPText", "KVNewTextFontInstanceCPProcV2"},
};
// Both makers are required: a binder that offers NewTextList but not NewEmptyTextList yields no
// table at all.
constexpr TesselMemberName kKVNewTextListMembers[] = {
    {"NewTextList", "KVNewTextListProc"},
    {"NewEmptyTextList", "KVNewTextListEmptyProc"},
};
// The longest list here, with 117 rows. The three FontValuesSet rows at the end stand apart from
// their siblings near the top; they keep the highest slots, and grouping them would shift every
// slot in between. Row 116 is asked for first, so a binder without FontValuesSetFullName is turned
// down after a single lookup. Names go out exactly as spelled, including the lower-case cmap in
// some.
constexpr TesselMemberName kKVFontDictMembers[] = {
    {"ComponentFontsNew", "KVComponentFontsNewProc"},
    {"ComponentFontsAdd", "KVComponentFontsAddProc"},
    {"FontValuesNew", "KVFontValuesNewProc"},
    {"FontValuesSetFontName", "KVFontValuesSetFontNameProc"},
    {"FontValuesSetWritingScript", "KVFontValuesSetWritingScriptProc"},
    {"FontValuesSetFontDesc", "KVFontValuesSetFontDescProc"},
    {"FontValuesSetWasEmbedded", "KVFontValuesSetWasEmbeddedProc"},
    {"FontValuesSetWinLOGFONT", "KVFontValuesSetWinLOGFONTProc"},
    {"NewFont", "KVFontDictNewFontProc"},
    {"NewFauxFont", "KVFontDictNewFauxFontProc"},
    {"NewSyntheticFont", "KVFontDictNewSyntheticFontProc"},
    {"NewCompositeFont", "KVFontDictNewCompositeFontProc"},
    {"NewCopiedFont", "KVFontDictNewCopiedFontProc"},
    {"GetNumValidGlyphIDRanges", "KVFontDictGetNumValidGlyphIDRangesProc"},
    {"GetNthValidGlyphIDRange", "KVFontDictGetNthValidGlyphIDRangeProc"},
    {"StreamFont", "KVFontDictStreamFontProc"},
    {"GetShadowFont", "KVFontDictGetShadowFontProc"},
    {"GetFontStatus", "KVFontDictGetFontStatusProc"},
    {"SetValue", "KVFontDictSetValueProc"},
    {"GetValue", "KVFontDictGetValueProc"},
    {"IsKeyDefined", "KVFontDictIsKeyDefinedProc"},
    {"UndefineKey", "KVFontDictUndefineKeyProc"},
    {"GetFontName", "KVFontDictGetFontNameProc"},
    {"GetFamilyName", "KVFontDictGetFamilyNameProc"},
    {"GetStyleName", "KVFontDictGetStyleNameProc"},
    {"GetFullName", "KVFontDictGetFullNameProc"},
    {"GetPlatformMenuName", "KVFontDictGetPlatformMenuNameProc"},
    {"GetBoldTogglePSName", "KVFontDictGetBoldTogglePSNameProc"},
    {"GetItalicTogglePSName", "KVFontDictGetItalicTogglePSNameProc"},
    {"GetFontTechnology", "KVFontDictGetFontTechnologyProc"},
    {"GetFontType", "KVFontDictGetFontTypeProc"},
    {"IsCFF", "KVFontDictIsCFFProc"},
    {"IsSING", "KVFontDictIsSINGProc"},
    {"HasOutlines", "KVFontDictHasOutlinesProc"},
    {"WasEmbedded", "KVFontDictWasEmbeddedProc"},
    {"GetPermissions", "KVFontDictGetPermissionsProc"},
    {"GetVersion", "KVFontDictGetVersionProc"},
    {"GetVersionString", "KVFontDictGetVersionStringProc"},
    {"GetFontID", "KVFontDictGetFontIDProc"},
    {"GetWritingScript", "KVFontDictGetWritingScriptProc"},
    {"GetNumCodePages", "KVFontDictGetNumCodePagesProc"},
    {"GetNthCodePage", "KVFontDictGetNthCodePageProc"},
    {"GetROS", "KVFontDictGetROSProc"},
    {"GetNumGlyphs", "KVFontDictGetNumGlyphsProc"},
    {"GetNotdefGlyphID", "KVFontDictGetNotdefGlyphIDProc"},
    {"GetNumGlyphNames", "KVFontDictGetNumGlyphNamesProc"},
    {"GetNthGlyphName", "KVFontDictGetNthGlyphNameProc"},
    {"UsesStandardEncoding", "KVFontDictUsesStandardEncodingProc"},
    {"GetNthDefaultT1EncGlyphName", "KVFontDictGetNthDefaultT1EncGlyphNameProc"},
    {"GetNthPlatformT1EncGlyphName", "KVFontDictGetNthPlatformT1EncGlyphNameProc"},
    {"GetNumAvailablecmaps", "KVFontDictGetNumAvailablecmapsProc"},
    {"GetNthAvailablecmap", "KVFontDictGetNthAvailablecmapProc"},
    {"GetCMapFromFONDName", "KVFontDictGetCMapFromFONDNameProc"},
    {"GetCharSetVariant", "KVFontDictGetCharSetVariantProc"},
    {"GetUnitsPerEm", "KVFontDictGetUnitsPerEmProc"},
    {"GetHorizontalMetrics", "KVFontDictGetHorizontalMetricsProc"},
    {"GetUnderlineInfo", "KVFontDictGetUnderlineInfoProc"},
    {"GetIdeoUnderlineInfo", "KVFontDictGetIdeoUnderlineInfoProc"},
    {"GetIdeoEmBBox", "KVFontDictGetIdeoEmBBoxProc"},
    {"GetICFBox", "KVFontDictGetICFBoxProc"},
    {"GetFontBBox", "KVFontDictGetFontBBoxProc"},
    {"GetComposedBaselineShift", "KVFontDictGetComposedBaselineShiftProc"},
    {"HasWidthsOnly", "KVFontDictHasWidthsOnlyProc"},
    {"HasPropRoman", "KVFontDictHasPropRomanProc"},
    {"CJKHasPropHorizMetrics", "KVFontDictCJKHasPropHorizMetricsProc"},
    {"CJKHasPropVertMetrics", "KVFontDictCJKHasPropVertMetricsProc"},
    {"GetWeightClass", "KVFontDictGetWeightClassProc"},
    {"GetWidthClass", "KVFontDictGetWidthClassProc"},
    {"GetAngleClass", "KVFontDictGetAngleClassProc"},
    {"GetItalicAngle", "KVFontDictGetItalicAngleProc"},
    {"GetStyle", "KVFontDictGetStyleProc"},
    {"GetFontDesc", "KVFontDictGetFontDescProc"},
    {"GetSyntheticStyle", "KVFontDictGetSyntheticStyleProc"},
    {"GetNumComposedComponents", "KVFontDictGetNumComposedComponentsProc"},
    {"GetNthComposedComponent", "KVFontDictGetNthComposedComponentProc"},
    {"GetNthComposedMatrix", "KVFontDictGetNthComposedMatrixProc"},
    {"GetNthComposedEncoding", "KVFontDictGetNthComposedEncodingProc"},
    {"GetComposedRLBL", "KVFontDictGetComposedRLBLProc"},
    {"GetComposedCFMA", "KVFontDictGetComposedCFMAProc"},
    {"BuildComposedV", "KVFontDictBuildComposedVProc"},
    {"GetComposedVMajor", "KVFontDictGetComposedVMajorProc"},
    {"GetComposedVMinor", "KVFontDictGetComposedVMinorProc"},
    {"GetNumComposedVComponents", "KVFontDictGetNumComposedVComponentsProc"},
    {"GetNthComposedVType", "KVFontDictGetNthComposedVTypeProc"},
    {"GetNthComposedVName", "KVFontDictGetNthComposedVNameProc"},
    {"GetNthComposedVVersionString", "KVFontDictGetNthComposedVVersionStringProc"},
    {"GetNumDesignAxes", "KVFontDictGetNumDesignAxesProc"},
    {"GetNthDesignAxesName", "KVFontDictGetNthDesignAxesNameProc"},
    {"GetNumInstalledMMInstances", "KVFontDictGetNumInstalledMMInstancesProc"},
    {"GetInstalledMMInstanceDVs", "KVFontDictGetInstalledMMInstanceDVsProc"},
    {"GetNthInstalledMMInstanceName", "KVFontDictGetNthInstalledMMInstanceNameProc"},
    {"GetDesignAxesLimits", "KVFontDictGetDesignAxesLimitsProc"},
    {"GetDefaultDesignVector", "KVFontDictGetDefaultDesignVectorProc"},
    {"GetWinLOGFONT", "KVFontDictGetWinLOGFONTProc"},
    {"GetNumPaths", "KVFontDictGetNumPathsProc"},
    {"GetNthPath", "KVFontDictGetNthPathProc"},
    {"GetNumAvailableBitmapSizes", "KVFontDictGetNumAvailableBitmapSizesProc"},
    {"GetAvailableBitmapSizes", "KVFontDictGetAvailableBitmapSizesProc"},
    {"KVGlyphIDIsCFFGlyphID", "KVFontDictKVGlyphIDIsCFFGlyphIDProc"},
    {"KVGlyphIDToCFFGlyphID", "KVFontDictKVGlyphIDToCFFGlyphIDProc"},
    {"CFFGlyphIDToKVGlyphID", "KVFontDictCFFGlyphIDToKVGlyphIDProc"},
    {"GetComponentIndexAndGlyphID", "KVFontDictGetComponentIndexAndGlyphIDProc"},
    {"GetComposedGlyphID", "KVFontDictGetComposedGlyphIDProc"},
    {"GetNumLanguageSystems", "KVFontDictGetNumLanguageSystemsProc"},
    {"GetNthLanguageSystem", "KVFontDictGetNthLanguageSystemProc"},
    {"HasFeature", "KVFontDictHasFeatureProc"},
    {"GetNumFeatures", "KVFontDictGetNumFeaturesProc"},
    {"GetNthFeature", "KVFontDictGetNthFeatureProc"},
    {"GetNumAlternates", "KVFontDictGetNumAlternatesProc"},
    {"GetGlyphClassValues", "KVFontDictGetGlyphClassValuesProc"},
    {"GetNumFeatureResults", "KVFontDictGetNumFeatureResultsProc"},
    {"GetNthFeatureResult", "KVFontDictGetNthFeatureResultProc"},
    {"StreamForPDF", "KVFontDictStreamForPDFProc"},
    {"StreamOTForPDF", "KVFontDictStreamOTForPDFProc"},
    {"FontValuesSetFamilyName", "KVFontValuesSetFamilyNameProc"},
    {"FontValuesSetStyleName", "KVFontValuesSetStyleNameProc"},
    {"FontValuesSetFullName", "KVFontValuesSetFullNameProc"},
};
// NewCMapWithParent is as necessary as NewCMap, since the getter hands out a table only when every
// row has been found.
constexpr TesselMemberName kKVCMapMembers[] = {
    {"NewCMap", "KVCMapNewCMapProc"},
    {"NewCMapWithParent", "KVCMapNewCMapWithParentProc"},
    {"StreamCMap", "KVCMapStreamCMapProc"},
    {"GetWritingDirection", "KVCMapGetWritingDirectionProc"},
    {"GetName", "KVCMapGetNameProc"},
    {"GetROS", "KVCMapGetROSProc"},
};
// NewFromKVCMap and NewFromcmap are different members whose names differ mainly in case and
// prefix. Check the spelling of both strings in a row when editing, as a mistyped one shows up
// only at run time, as a null table.
constexpr TesselMemberName kKVEncodingMembers[] = {
    {"NewFromPreDefEncoding", "KVEncodingNewFromPreDefEncodingProc"},
    {"NewFromKVCMap", "KVEncodingNewFromKVCMapProc"},
    {"NewFromGlyphNames", "KVEncodingNewFromGlyphNamesProc"},
    {"NewFromCodePage", "KVEncodingNewFromCodePageProc"},
    {"NewFromcmap", "KVEncodingNewFromcmapProc"},
    {"NewEncodingInstance", "KVEncodingNewEncodingInstanceProc"},
    {"GetWhichPreDefined", "KVEncodingGetWhichPreDefinedProc"},
    {"GetNthName", "KVEncodingGetNthNameProc"},
    {"UseGlyphNamesWithTrueType", "KVEncodingUseGlyphNamesWithTrueTypeProc"},
    {"GetSFNTEncoding", "KVEncodingGetSFNTEncodingProc"},
    {"GetCMap", "KVEncodingGetCMapProc"},
    {"UseCMapWithTrueType", "KVEncodingUseCMapWithTrueTypeProc"},
    {"GetCodePage", "KVEncodingGetCodePageProc"},
    {"GetCharacterBoundaries", "KVEncodingGetCharacterBoundariesProc"},
    {"ResolveGlyphNamesWithPostTable", "KVEncodingResolveGlyphNamesWithPostTableProc"},
};
// The member in row 0 is literally named NewProc, while its proc type is KVFontSetNewProc. The
// member string is what the binder is asked for, so it is not to be brought into line with the
// other rows.
constexpr TesselMemberName kKVFontSetMembers[] = {
    {"NewProc", "KVFontSetNewProc"},
    {"HasSystemFontSet", "KVFontSetHasSystemFontSetProc"},
    {"AddSystemFontSet", "KVFontSetAddSystemProc"},
    {"AddDirectories", "KVFontSetAddDirectoriesProc"},
    {"AddFont", "KVFontSetAddFontProc"},
    {"AddCMap", "KVFontSetAddCMapProc"},
    {"RemoveFont", "KVFontSetRemoveFontProc"},
    {"FindFontSimple", "KVFontSetFindFontSimpleProc"},
    {"FindFont", "KVFontSetFindFontProc"},
    {"FindFontByID", "KVFontSetFindFontByIDProc"},
    {"FindPSNamePlat", "KVFontSetFindPSNamePlatProc"},
    {"FindPSNameUni", "KVFontSetFindPSNameUniProc"},
    {"FindNames", "KVFontSetFindNamesProc"},
    {"FindCMap", "KVFontSetFindCMapProc"},
    {"FindScript", "KVFontSetFindScriptProc"},
    {"FindCMapFromFontName", "KVFontSetFindCMapFromFontNameProc"},
    {"GetNumAvailableCMaps", "KVFontSetGetNumAvailableCMapsProc"},
    {"GetNthAvailableCMap", "KVFontSetGetNthAvailableCMapProc"},
    {"Sync", "KVFontSetSyncProc"},
};
// Read only when the getter finds a stale stamp; with a current one, neither string is looked at.
constexpr TesselMemberName kKVFamilyMembers[] = {
    {"GetNumFonts", "KVFamilyGetNumFontsProc"},
    {"GetNthFont", "KVFamilyGetNthFontProc"},
};
// GetNumFamilies goes with KVFamilyListGetNumFamsProc, so a proc type string cannot be derived
// from its member name. Both halves of a row have to be kept as they stand.
constexpr TesselMemberName kKVFamilyListMembers[] = {
    {"NewList", "KVFamilyListNewListProc"},
    {"SameBucket", "KVFamilyListSameBucketProc"},
    {"GetNumFamilies", "KVFamilyListGetNumFamsProc"},
    {"FindFamilyIndex", "KVFamilyListFindFamilyIndexProc"},
    {"GetNthFamily", "KVFamilyListGetNthFamilyProc"},
};
// Only the maker has a V2 type here. The suffix belongs to the type string alone; the member name
// stays plain.
constexpr TesselMemberName kKVPSFontGeneratorMembers[] = {
    {"NewPSFontGenerator", "KVPSFontGeneratorNewPSFontGeneratorProcV2"},
    {"StreamProcSet", "KVPSFontGeneratorStreamProcSetProc"},
    {"DownloadIncr", "KVPSFontGeneratorDownloadIncrProc"},
    {"ClearIncrGlyphList", "KVPSFontGeneratorClearIncrGlyphListProc"},
};
// The first and last rows carry a V2 type. A binder that knew ApplyFeatures only under another
// type string would fail at row 13, the first lookup made, and leave rows 0 to 12 unasked.
constexpr TesselMemberName kKVFontInstanceMembers[] = {
    {"NewFontInstance", "KVFontInstanceNewFontInstanceProcV2"},
    {"GetFont", "KVFontInstanceGetFontProc"},
    {"GetMatrix", "KVFontInstanceGetMatrixProc"},
    {"GetWritingDirection", "KVFontInstanceGetWritingDirectionProc"},
    {"GetEncoding", "KVFontInstanceGetEncodingProc"},
    {"GetDesignVector", "KVFontInstanceGetDesignVectorProc"},
    {"GetGlyphID", "KVFontInstanceGetGlyphIDProc"},
    {"GetNumGlyphIDs", "KVFontInstanceGetNumGlyphIDsProc"},
    {"GetGlyphIDs", "KVFontInstanceGetGlyphIDsProc"},
    {"GetWidth", "KVFontInstanceGetWidthProc"},
    {"GetWidths", "KVFontInstanceGetWidthsProc"},
    {"GetBBox", "KVFontInstanceGetBBoxProc"},
    {"GetBaselineDeltas", "KVFontInstanceGetBaselineDeltasProc"},
    {"ApplyFeatures", "KVFontInstanceApplyFeaturesProcV2"},
};
// GetEncoding and GetFont are also members of the font-instance list. The interface name passed
// with each lookup keeps them apart, together with the different type strings.
constexpr TesselMemberName kKVTranslatorMembers[] = {
    {"NewTranslator", "KVTranslatorNewTranslatorProc"},
    {"GetEncoding", "KVTranslatorGetEncodingProc"},
    {"GetFont", "KVTranslatorGetFontProc"},
    {"TranslateEncoding", "KVTranslatorTranslateEncodingProc"},
    {"TranslateGlyphID", "KVTranslatorTranslateGlyphIDProc"},
};
// GetNumAccessPaths and GetNthAccessPath take neighbouring slots but are separate lookups, and
// either one missing fails the whole interface.
constexpr TesselMemberName kKVGlyphAccessMembers[] = {
    {"NewGlyphAccess", "KVGlyphAccessNewGlyphAccessProc"},
    {"GetGlyphID", "KVGlyphAccessGetGlyphIDProc"},
    {"GetTranslator", "KVGlyphAccessGetTranslatorProc"},
    {"GetFeatures", "KVGlyphAccessGetFeaturesProc"},
    {"GetLanguageSystem", "KVGlyphAccessGetLanguageSystemProc"},
    {"GetNumAccessPaths", "KVGlyphAccessGetNumAccessPathsProc"},
    {"GetNthAccessPath", "KVGlyphAccessGetNthAccessPathProc"},
};
// Every row here answers a question or reports a warning; none of them makes an object, so slot 0
// is RecoverableWarning. It is still the slot that is cleared on failure.
constexpr TesselMemberName kKVRasterWarningMembers[] = {
    {"RecoverableWarning", "KVRasterWarningRecoverableWarningProc"},
    {"FontWideWarning", "KVRasterWarningFontWideWarningProc"},
    {"GetText", "KVRasterWarningGetTextProc"},
    {"GetInstance", "KVRasterWarningGetInstanceProc"},
    {"GetPSFontGenerator", "KVRasterWarningGetPSFontGeneratorProc"},
    {"GetGlyphID", "KVRasterWarningGetGlyphIDProc"},
};
// Converted at compile time from the shared pair list, so a row added there reaches this list
// without an edit here.
constexpr auto kGrafonColorSpaceMembers = AsMemberNames(kGrafonColorSpacePairs);
// The list length comes from the shared header and kCount from the slot enum, so they can drift
// apart. This stops the build when they do, but it compares lengths only: two swapped rows would
// pass.
static_assert(kGrafonColorSpaceMembers.size() == GrafonColorSpaceSlot::kCount);
constexpr auto kGrafonColorProfileMembers = AsMemberNames(kGrafonColorProfilePairs);
static_assert(kGrafonColorProfileMembers.size() == GrafonColorProfileSlot::kCount);
constexpr auto kGrafonImageMembers = AsMemberNames(kGrafonImagePairs);
// A list shorter than kCount would be read past its end during resolution, because the getter
// passes kCount and not the array's size.
static_assert(kGrafonImageMembers.size() == GrafonImageSlot::kCount);
constexpr auto kGrafonFunctionMembers = AsMemberNames(kGrafonFunctionPairs);
static_assert(kGrafonFunctionMembers.size() == GrafonFunctionSlot::kCount);
constexpr auto kGrafonPaintMembers = AsMemberNames(kGrafonPaintPairs);
static_assert(kGrafonPaintMembers.size() == GrafonPaintSlot::kCount);
// These are methods of one object, not procs of a named interface. TesselResolveObjectMethods
// looks them up from row 0 forwards, unlike the interface lists, so GetFont is asked for first.
// The type strings have no Proc ending, and they become atoms exactly as written.
constexpr TesselMemberName kKVTextMethods[] = {
    {"GetFont", "KVTextGetFont"},
    {"GetCharMatrix", "KVTextGetCharMatrix"},
    {"GetGlyphs", "KVTextGetGlyphsV2"},
    {"GetEncoding", "KVTextGetEncoding"},
    {"GetDesignVector", "KVTextGetDesignVector"},
    {"GetWritingDirection", "KVTextGetWritingDirection"},
    {"HasVertGlyphs", "KVTextHasVertGlyphs"},
    {"GetFlags", "KVTextGetFlags"},
    {"GetBoundingBox", "KVTextGetBoundingBox"},
    {"GetOrientedBBox", "KVTextGetOrientedBBox"},
    {"HasSyntheticBold", "KVTextHasSyntheticBold"},
    {"GetOutlines", "KVTextGetOutlines"},
    {"DoPlatformShow", "KVTextDoPlatformShow"},
};
// The type strings mix forms: three end in Proc, HasSyntheticBold has no ending and GetTextImage
// ends in V2. Making them uniform would change the atoms and so the lookups.
constexpr TesselMemberName kKVTextListMethods[] = {
    {"AddText", "KVTextListAddTextProc"},
    {"GetNumText", "KVTextListGetNumTextProc"},
    {"GetNthText", "KVTextListGetNthTextProc"},
    {"HasSyntheticBold", "KVTextListHasSyntheticBold"},
    {"GetTextImage", "KVTextListGetTextImageV2"},
};
// The member names repeat the first three of the text-list set, but the types differ. Since the
// type atom is part of each lookup, this set and that one ask for different methods even though
// the member atoms match.
constexpr TesselMemberName kKVTextWithCTMListMethods[] = {
    {"AddText", "KVTextWithCTMListAddTextProc"},
    {"GetNumText", "KVTextWithCTMListGetNumTextProc"},
    {"GetNthText", "KVTextWithCTMListGetNthTextProc"},
};
// DownloadPSDicts is looked up first and EmitPS last, so an object lacking EmitPS fails only after
// the other seven slots have been written.
constexpr TesselMemberName kKVPSEmitterMethods[] = {
    {"DownloadPSDicts", "KVPSEmitterDownloadPSDictsProc"},
    {"GetPDC", "KVPSEmitterGetPDCProc"},
    {"DocSetup", "KVPSEmitterDocSetupProc"},
    {"DocTrailer", "KVPSEmitterDocTrailerProc"},
    {"PageSetup", "KVPSEmitterPageSetupProc"},
    {"PageTrailer", "KVPSEmitterPageTrailerProc"},
    {"DoCharPath", "KVPSEmitterDoCharPathProc"},
    {"EmitPS", "KVPSEmitterEmitPSProc"},
};
// A set of one method: the fill either stores GetBlock or leaves null in the only slot, so no
// partly filled table is possible.
constexpr TesselMemberName kTesselDataStoreMethods[] = {
    {"GetBlock", "TesselDataStoreGetBlockProcV2"},
};
// GetSize is kept apart from GetBlock, so a caller that wants both fills two tables from the same
// object.
constexpr TesselMemberName kTesselSizedDataStoreMethods[] = {
    {"GetSize", "TesselSizedDataStoreGetSizeProc"},
};
// Both methods are needed for the fill to succeed, so an object that can only be read forwards,
// without Rewind, is refused.
constexpr TesselMemberName kTesselDataBlockStreamMethods[] = {
    {"GetNextBlock", "TesselDataBlockStreamGetNextBlockProc"},
    {"Rewind", "TesselDataBlockStreamRewindProc"},
};
// An object with Read but no Write does not pass: the fill reports failure with Read already
// stored and Write null.
constexpr TesselMemberName kTesselSimpleStreamMethods[] = {
    {"Read", "TesselSimpleStreamReadProc"},
    {"Write", "TesselSimpleStreamWriteProc"},
};
// Read and Write are not part of this set. Rewind shares its member name with the
// data-block-stream set but has its own type string, so the two lookups are distinct.
constexpr TesselMemberName kTesselRewindableStreamMethods[] = {
    {"CreateIndependentlyRewindableStream",
     "TesselRewindableStreamCreateIndependentlyRewindableStreamProc"},
    {"Rewind", "TesselRewindableStreamRewindProc"},
};
// Seek and Mark come after the method that creates an independent stream, and the slot order
// follows the rows rather than the order in which a caller would use them.
constexpr TesselMemberName kTesselPositionableStreamMethods[] = {
    {"CreateIndependentlyPositionableStream",
     "TesselPositionableStreamCreateIndependentlyPositionableStreamProc"},
    {"Mark", "TesselPositionableStreamMarkProc"},
    {"Seek", "TesselPositionableStreamSeekProc"},
};
// The method sets taken from the shared pair lists are converted the same way as the interface
// lists, but they are resolved against an object and have no table in this module.
constexpr auto kGrafonGStatePortMethods = AsMemberNames(kGrafonGStatePortSetPairs);
static_assert(kGrafonGStatePortMethods.size() == GrafonGStatePortMethod::kCount);
constexpr auto kGrafonPortMethods = AsMemberNames(kGrafonPortSetPairs);
static_assert(kGrafonPortMethods.size() == GrafonPortMethod::kCount);
// The iterator and the tile are separate sets, so each needs its own slots and its own fill call.
constexpr auto kGrafonVirtualImageIteratorMethods =
    AsMemberNames(kGrafonVirtualImageIteratorSetPairs);
static_assert(kGrafonVirtualImageIteratorMethods.size() ==
              GrafonVirtualImageIteratorMethod::kCount);
constexpr auto kGrafonVirtualImageTileMethods = AsMemberNames(kGrafonVirtualImageSetPairs);
static_assert(kGrafonVirtualImageTileMethods.size() == GrafonVirtualImageTileMethod::kCount);
// The read and write methods of a dictionary are two lists. A caller that only reads fills the
// first one and does not depend on the object having any of the second.
constexpr auto kDorvelConstDictionaryMethods = AsMemberNames(kGrafonDictionaryReadSetPairs);
static_assert(kDorvelConstDictionaryMethods.size() == DorvelConstDictionaryMethod::kCount);
constexpr auto kDorvelDictionaryMethods = AsMemberNames(kGrafonDictionaryWriteSetPairs);
static_assert(kDorvelDictionaryMethods.size() == DorvelDictionaryMethod::kCount);
// CPOSObject uses this pair as its method table. Clone takes slot 0, and an object without IsEqual
// is refused even if only Clone is wanted.
constexpr TesselMemberName kPOSObjectMethods[] = {
    {"Clone", "POSObjectCloneProc"},
    {"IsEqual", "POSObjectIsEqualProc"},
};
// Forty rows, so one complete fill makes and drops eighty atoms. The typed getters and setters,
// such as GetProperty_Int, are members of their own, not variants chosen by type: each has its own
// member string as well as its own type string.
constexpr TesselMemberName kMorvaMetaMethods[] = {
    {"GetProperty", "MorvaMeta_GetProperty_Method"},
    {"GetArrayItem", "MorvaMeta_GetArrayItem_Method"},
    {"GetStructField", "MorvaMeta_GetStructField_Method"},
    {"GetQualifier", "MorvaMeta_GetQualifier_Method"},
    {"SetProperty", "MorvaMeta_SetProperty_Method"},
    {"SetArrayItem", "MorvaMeta_SetArrayItem_Method"},
    {"AppendArrayItem", "MorvaMeta_AppendArrayItem_Method"},
    {"SetStructField", "MorvaMeta_SetStructField_Method"},
    {"SetQualifier", "MorvaMeta_SetQualifier_Method"},
    {"DeleteProperty", "MorvaMeta_DeleteProperty_Method"},
    {"DeleteArrayItem", "MorvaMeta_DeleteArrayItem_Method"},
    {"DeleteStructField", "MorvaMeta_DeleteStructField_Method"},
    {"DeleteQualifier", "MorvaMeta_DeleteQualifier_Method"},
    {"DoesPropertyExist", "MorvaMeta_DoesPropertyExist_Method"},
    {"DoesArrayItemExist", "MorvaMeta_DoesArrayItemExist_Method"},
    {"DoesStructFieldExist", "MorvaMeta_DoesStructFieldExist_Method"},
    {"DoesQualifierExist", "MorvaMeta_DoesQualifierExist_Method"},
    {"GetLocalizedText", "MorvaMeta_GetLocalizedText_Method"},
    {"SetLocalizedText", "MorvaMeta_SetLocalizedText_Method"},
    {"GetProperty_Bool", "MorvaMeta_GetProperty_Bool_Method"},
    {"GetProperty_Int", "MorvaMeta_GetProperty_Int_Method"},
    {"GetProperty_Float", "MorvaMeta_GetProperty_Float_Method"},
    {"GetProperty_Date", "MorvaMeta_GetProperty_Date_Method"},
    {"SetProperty_Bool", "MorvaMeta_SetProperty_Bool_Method"},
    {"SetProperty_Int", "MorvaMeta_SetProperty_Int_Method"},
    {"SetProperty_Float", "MorvaMeta_SetProperty_Float_Method"},
    {"SetProperty_Date", "MorvaMeta_SetProperty_Date_Method"},
    {"DumpObject", "MorvaMeta_DumpObject_Method"},
    {"Clone", "MorvaMeta_Clone_Method"},
    {"CountArrayItems", "MorvaMeta_CountArrayItems_Method"},
    {"MarkStaleProperties", "MorvaMeta_MarkStaleProperties_Method"},
    {"UnlockObject", "MorvaMeta_UnlockObject_Method"},
    {"GetObjectName", "MorvaMeta_GetObjectName_Method"},
    {"SetObjectName", "MorvaMeta_SetObjectName_Method"},
    {"GetObjectOptions", "MorvaMeta_GetObjectOptions_Method"},
    {"SetObjectOptions", "MorvaMeta_SetObjectOptions_Method"},
    {"ParseFromBuffer", "MorvaMeta_ParseFromBuffer_Method"},
    {"ParseFromStream", "MorvaMeta_ParseFromStream_Method"},
    {"SerializeToBuffer", "MorvaMeta_SerializeToBuffer_Method"},
    {"SerializeToStream", "MorvaMeta_SerializeToStream_Method"},
};
// Next and Skip are of no use alone here: without Unlock the fill fails at row 2, after two slots
// have been written.
constexpr TesselMemberName kMorvaIteratorMethods[] = {
    {"Next", "MorvaIterator_Next_Method"},
    {"Skip", "MorvaIterator_Skip_Method"},
    {"Unlock", "MorvaIterator_Unlock_Method"},
};

}  // namespace

// Visible to the other files because the no-op resets write to it directly. Static storage starts
// with null slots and a stamp of 0, so a lookup before the first resolution finds null and not
// garbage.
TesselInterfaceTable<TesselStringSlot::kCount> TesselStringTable;
// Object-method resolution makes its atoms through this table, so without it no fill function
// below can succeed. BindSteps calls the getter during a start and gives up on the binding when it
// answers null.
TesselProcs GetTesselStringProcs() {
  return TesselLazyGet("TesselStringInterface", kTesselStringMembers, TesselStringSlot::kCount,
                       TesselStringTable, true);
}

// Also reset from outside: its two reference-count slots receive no-ops at unbinding, one of which
// hands back the error it is given.
TesselInterfaceTable<TesselErrorSlot::kCount> TesselErrorTable;
TesselProcs GetTesselErrorProcs() {
  // The last argument marks a binder-owned table, whose slot 0 is kept when a resolution fails.
  // Callers must therefore test the returned pointer and not infer success from slot 0.
  return TesselLazyGet("TesselErrorInterface", kTesselErrorMembers, TesselErrorSlot::kCount,
                       TesselErrorTable, true);
}

// Read without the getter by TesselMemFree, so a free never starts a resolution, whereas an
// allocation may.
TesselInterfaceTable<TesselMemorySlot::kCount> TesselMemoryTable;
// Required for a successful start. It is asked for again by each allocation, so after the
// unregister count changes the first TesselMemAlloc pays for four lookups.
TesselProcs GetTesselMemoryProcs() {
  return TesselLazyGet("TesselMemoryInterface", kTesselMemoryMembers, TesselMemorySlot::kCount,
                       TesselMemoryTable, true);
}

// The Release slot outlives the binding: it is overwritten with a no-op and the stamp cleared,
// rather than the table being emptied.
TesselInterfaceTable<TesselContainerSlot::kCount> TesselContainerTable;
// The first of the binder's own tables that a start resolves. If the count later changes, a method
// fill calls this again and so refreshes GetMethod before using it.
TesselProcs GetTesselContainerProcs() {
  return TesselLazyGet("TesselContainerInterface", kTesselContainerMembers,
                       TesselContainerSlot::kCount, TesselContainerTable, true);
}

TesselInterfaceTable<TesselSharedBuffSlot::kCount> TesselSharedBuffTable;
// A start does not ask for this interface, so a binder without it still binds;
// TesselSharedBuffAvailable reports the absence.
TesselProcs GetTesselSharedBuffProcs() {
  return TesselLazyGet("TesselSharedBuffInterface", kTesselSharedBuffMembers,
                       TesselSharedBuffSlot::kCount, TesselSharedBuffTable, true);
}

TesselInterfaceTable<TesselCacheSlot::kCount> TesselCacheTable;
// Optional in the same way. TesselCacheAvailable calls this getter, so asking whether the cache is
// there can itself cause all 22 lookups.
TesselProcs GetTesselCacheProcs() {
  return TesselLazyGet("TesselCacheInterface", kTesselCacheMembers, TesselCacheSlot::kCount,
                       TesselCacheTable, true);
}

namespace {
// Internal linkage leaves the getter as the only way in from other files, and so makes them pass
// the stamp test at least when they fetch the pointer.
TesselInterfaceTable<TesselStreamFactorySlot::kCount> gTesselStreamFactoryTable;
}  // namespace
TesselProcs GetTesselStreamFactoryProcs() {
  // With false as the last argument, a failure clears slot 0, so a caller that kept the pointer
  // from an earlier success can also see that the interface is gone.
  return TesselLazyGet("TesselStreamFactoryInterface", kTesselStreamFactoryMembers,
                       TesselStreamFactorySlot::kCount, gTesselStreamFactoryTable, false);
}

namespace {
TesselInterfaceTable<TesselProgressSlot::kCount> gTesselProgressTable;
}  // namespace
// Suppose Release, row 3, is missing: Update is stored in slot 4, slot 3 becomes null, slots 2 and
// 1 keep what they had, and slot 0 is then cleared. The slots in between are not to be trusted
// after a null answer.
TesselProcs GetTesselProgressProcs() {
  return TesselLazyGet("TesselProgressInterface", kTesselProgressMembers,
                       TesselProgressSlot::kCount, gTesselProgressTable, false);
}

namespace {
TesselInterfaceTable<KVBaseSlot::kCount> gKVBaseTable;
}  // namespace
// The pointer returned is the same static array each time. Code that keeps it sees the slots
// refilled after a later resolution, but it skips the check that would trigger one.
TesselProcs GetKVBaseProcs() {
  return TesselLazyGet("KVBaseInterface", kKVBaseMembers, KVBaseSlot::kCount, gKVBaseTable, false);
}

namespace {
TesselInterfaceTable<KVNewTextSlot::kCount> gKVNewTextTable;
}  // namespace
// Nothing is resolved until the first call, so a missing text interface costs nothing at binding
// time and shows only when text is first made.
TesselProcs GetKVNewTextProcs() {
  return TesselLazyGet("KVNewTextInterface", kKVNewTextMembers, KVNewTextSlot::kCount,
                       gKVNewTextTable, false);
}

namespace {
TesselInterfaceTable<KVNewTextListSlot::kCount> gKVNewTextListTable;
}  // namespace
// Before any binding has succeeded in obtaining the count address, the answer is null and the
// table is not touched.
TesselProcs GetKVNewTextListProcs() {
  return TesselLazyGet("KVNewTextListInterface", kKVNewTextListMembers, KVNewTextListSlot::kCount,
                       gKVNewTextListTable, false);
}

namespace {
TesselInterfaceTable<KVFontDictSlot::kCount> gKVFontDictTable;
}  // namespace
// The costliest table to refresh, with 117 lookups. That happens once for each change of the
// unregister count noticed here; calls in between cost a few atomic loads.
TesselProcs GetKVFontDictProcs() {
  return TesselLazyGet("KVFontDictInterface", kKVFontDictMembers, KVFontDictSlot::kCount,
                       gKVFontDictTable, false);
}

namespace {
TesselInterfaceTable<KVCMapSlot::kCount> gKVCMapTable;
}  // namespace
// A failed resolution does not update the stamp, so an interface registered later is picked up by
// the next call without any reset.
TesselProcs GetKVCMapProcs() {
  return TesselLazyGet("KVCMapInterface", kKVCMapMembers, KVCMapSlot::kCount, gKVCMapTable, false);
}

namespace {
TesselInterfaceTable<KVEncodingSlot::kCount> gKVEncodingTable;
}  // namespace
// All the getters compare with the same count, so an unregistration anywhere in the binder makes
// this table stale too and has it resolved again at the next use.
TesselProcs GetKVEncodingProcs() {
  return TesselLazyGet("KVEncodingInterface", kKVEncodingMembers, KVEncodingSlot::kCount,
                       gKVEncodingTable, false);
}

namespace {
TesselInterfaceTable<KVFontSetSlot::kCount> gKVFontSetTable;
}  // namespace
// kCount sizes the table and is also passed as the number of rows. The template overload deduces
// the table's size but does not check it against that argument, so the two must name the same slot
// enum.
TesselProcs GetKVFontSetProcs() {
  return TesselLazyGet("KVFontSetInterface", kKVFontSetMembers, KVFontSetSlot::kCount,
                       gKVFontSetTable, false);
}

namespace {
TesselInterfaceTable<KVFamilySlot::kCount> gKVFamilyTable;
}  // namespace
// A stamp is kept per table. Refreshing the family table does nothing for the family-list table,
// which is looked up at its own next use.
TesselProcs GetKVFamilyProcs() {
  return TesselLazyGet("KVFamilyInterface", kKVFamilyMembers, KVFamilySlot::kCount, gKVFamilyTable,
                       false);
}

namespace {
TesselInterfaceTable<KVFamilyListSlot::kCount> gKVFamilyListTable;
}  // namespace
// If the count goes from 5 to 6 between two calls, the second call asks for five members again and
// restamps the table with 6, even when every proc comes back unchanged.
TesselProcs GetKVFamilyListProcs() {
  return TesselLazyGet("KVFamilyListInterface", kKVFamilyListMembers, KVFamilyListSlot::kCount,
                       gKVFamilyListTable, false);
}

namespace {
TesselInterfaceTable<KVPSFontGeneratorSlot::kCount> gKVPSFontGeneratorTable;
}  // namespace
// The count is read before the lookups and that value becomes the stamp. A change during the
// lookups therefore leaves the stamp behind, and the next call resolves again.
TesselProcs GetKVPSFontGeneratorProcs() {
  return TesselLazyGet("KVPSFontGeneratorInterface", kKVPSFontGeneratorMembers,
                       KVPSFontGeneratorSlot::kCount, gKVPSFontGeneratorTable, false);
}

namespace {
TesselInterfaceTable<KVFontInstanceSlot::kCount> gKVFontInstanceTable;
}  // namespace
// The interface name must match the one the procs are registered under; a misspelling here behaves
// just like an interface that is absent.
TesselProcs GetKVFontInstanceProcs() {
  return TesselLazyGet("KVFontInstanceInterface", kKVFontInstanceMembers,
                       KVFontInstanceSlot::kCount, gKVFontInstanceTable, false);
}

namespace {
TesselInterfaceTable<KVTranslatorSlot::kCount> gKVTranslatorTable;
}  // namespace
// Slots are stored one at a time with relaxed ordering, so the guarantee is for each pointer by
// itself and not for the table as one unit.
TesselProcs GetKVTranslatorProcs() {
  return TesselLazyGet("KVTranslatorInterface", kKVTranslatorMembers, KVTranslatorSlot::kCount,
                       gKVTranslatorTable, false);
}

namespace {
TesselInterfaceTable<KVGlyphAccessSlot::kCount> gKVGlyphAccessTable;
}  // namespace
// Null is the answer for every kind of failure, so a caller cannot tell a missing member from a
// binder that was never bound.
TesselProcs GetKVGlyphAccessProcs() {
  return TesselLazyGet("KVGlyphAccessInterface", kKVGlyphAccessMembers, KVGlyphAccessSlot::kCount,
                       gKVGlyphAccessTable, false);
}

namespace {
TesselInterfaceTable<KVRasterWarningSlot::kCount> gKVRasterWarningTable;
}  // namespace
// After an unbind the count address is still held, so a table whose stamp is current is returned
// as it is; only a stale one runs into the failing lookups.
TesselProcs GetKVRasterWarningProcs() {
  return TesselLazyGet("KVRasterWarningInterface", kKVRasterWarningMembers,
                       KVRasterWarningSlot::kCount, gKVRasterWarningTable, false);
}

namespace {
TesselInterfaceTable<GrafonColorSpaceSlot::kCount> gGrafonColorSpaceTable;
}  // namespace
// The list is a std::array, hence data(). The static_assert beside its definition covers the match
// between its length and the count passed here.
TesselProcs GetGrafonColorSpaceProcs() {
  return TesselLazyGet("GrafonColorSpaceInterface", kGrafonColorSpaceMembers.data(),
                       GrafonColorSpaceSlot::kCount, gGrafonColorSpaceTable, false);
}

namespace {
TesselInterfaceTable<GrafonColorProfileSlot::kCount> gGrafonColorProfileTable;
}  // namespace
// The profile table is independent of the colour-space table: either can be available without the
// other, so each result needs its own null test.
TesselProcs GetGrafonColorProfileProcs() {
  return TesselLazyGet("GrafonColorProfileInterface", kGrafonColorProfileMembers.data(),
                       GrafonColorProfileSlot::kCount, gGrafonColorProfileTable, false);
}

namespace {
TesselInterfaceTable<GrafonImageSlot::kCount> gGrafonImageTable;
}  // namespace
// The image procs are a named interface, while the virtual-image sets are methods of an object and
// go through the fill functions.
TesselProcs GetGrafonImageProcs() {
  return TesselLazyGet("GrafonImageInterface", kGrafonImageMembers.data(), GrafonImageSlot::kCount,
                       gGrafonImageTable, false);
}

namespace {
TesselInterfaceTable<GrafonFunctionSlot::kCount> gGrafonFunctionTable;
}  // namespace
// Resolution rewrites the slots in place, so a proc pointer copied out earlier is not refreshed;
// take it from the table again after a count change.
TesselProcs GetGrafonFunctionProcs() {
  return TesselLazyGet("GrafonFunctionInterface", kGrafonFunctionMembers.data(),
                       GrafonFunctionSlot::kCount, gGrafonFunctionTable, false);
}

namespace {
TesselInterfaceTable<GrafonPaintSlot::kCount> gGrafonPaintTable;
}  // namespace
// Like the other tables with internal linkage, this one is not touched by TesselBindEndWithNoOps.
TesselProcs GetGrafonPaintProcs() {
  return TesselLazyGet("GrafonPaintInterface", kGrafonPaintMembers.data(), GrafonPaintSlot::kCount,
                       gGrafonPaintTable, false);
}

// Methods belong to an object, so the caller supplies the slots, at least kCount of them, and no
// stamp is kept. Any nonzero flag counts as true: a 2 becomes true and reaches GetMethod as 0,
// while a 0 reaches it as 1. The result is 1 when all methods were found, otherwise 0.
int32_t TesselFillKVTextMethods(TesselContainer object, int32_t cacheFlag, TesselProcs procs) {
  return TesselResolveObjectMethods(kKVTextMethods, KVTextMethod::kCount, object, cacheFlag != 0,
                                    procs);
}

// If HasSyntheticBold, row 3, is missing, slots 0 to 2 hold new methods, slot 3 is null and slot 4
// keeps whatever the caller had in it. Clearing the slots beforehand makes a failed fill easier to
// recognise.
int32_t TesselFillKVTextListMethods(TesselContainer object, int32_t cacheFlag, TesselProcs procs) {
  return TesselResolveObjectMethods(kKVTextListMethods, KVTextListMethod::kCount, object,
                                    cacheFlag != 0, procs);
}

// Succeeds only for an object that has the three methods under this set's own types; matching
// member names alone are not enough.
int32_t TesselFillKVTextWithCTMListMethods(TesselContainer object, int32_t cacheFlag,
                                           TesselProcs procs) {
  return TesselResolveObjectMethods(kKVTextWithCTMListMethods, KVTextWithCTMListMethod::kCount,
                                    object, cacheFlag != 0, procs);
}

// Needs the string and container tables, as every fill does, and returns 0 without writing to the
// slots when either is unavailable.
int32_t TesselFillKVPSEmitterMethods(TesselContainer object, int32_t cacheFlag, TesselProcs procs) {
  return TesselResolveObjectMethods(kKVPSEmitterMethods, KVPSEmitterMethod::kCount, object,
                                    cacheFlag != 0, procs);
}

// The caller's array needs just one slot, and after a 0 caused by a missing method that slot is
// null.
int32_t TesselFillTesselDataStoreMethods(TesselContainer object, int32_t cacheFlag,
                                         TesselProcs procs) {
  return TesselResolveObjectMethods(kTesselDataStoreMethods, TesselDataStoreMethod::kCount, object,
                                    cacheFlag != 0, procs);
}

// Independent of the data-store fill: success here says nothing about GetBlock.
int32_t TesselFillTesselSizedDataStoreMethods(TesselContainer object, int32_t cacheFlag,
                                              TesselProcs procs) {
  return TesselResolveObjectMethods(kTesselSizedDataStoreMethods,
                                    TesselSizedDataStoreMethod::kCount, object, cacheFlag != 0,
                                    procs);
}

// An error from the container is noted even when a method comes back with it; only a null method
// makes the result 0.
int32_t TesselFillTesselDataBlockStreamMethods(TesselContainer object, int32_t cacheFlag,
                                               TesselProcs procs) {
  return TesselResolveObjectMethods(kTesselDataBlockStreamMethods,
                                    TesselDataBlockStreamMethod::kCount, object, cacheFlag != 0,
                                    procs);
}

// The slots are written as each method is found, so do not fill a table another thread may be
// using: it could see Read from one object and Write from another.
int32_t TesselFillTesselSimpleStreamMethods(TesselContainer object, int32_t cacheFlag,
                                            TesselProcs procs) {
  return TesselResolveObjectMethods(kTesselSimpleStreamMethods, TesselSimpleStreamMethod::kCount,
                                    object, cacheFlag != 0, procs);
}

// Fills only the rewinding methods. To read from the same object, a second array has to go through
// the simple-stream fill.
int32_t TesselFillTesselRewindableStreamMethods(TesselContainer object, int32_t cacheFlag,
                                                TesselProcs procs) {
  return TesselResolveObjectMethods(kTesselRewindableStreamMethods,
                                    TesselRewindableStreamMethod::kCount, object, cacheFlag != 0,
                                    procs);
}

// Takes three slots, with creation first. Fill it separately from the rewindable set, whose slot 0
// holds a creation method of another type.
int32_t TesselFillTesselPositionableStreamMethods(TesselContainer object, int32_t cacheFlag,
                                                  TesselProcs procs) {
  return TesselResolveObjectMethods(kTesselPositionableStreamMethods,
                                    TesselPositionableStreamMethod::kCount, object, cacheFlag != 0,
                                    procs);
}

// The list length is tied to kCount at compile time, so the caller's array is the only size left
// to get right here.
int32_t TesselFillGrafonGStatePortMethods(TesselContainer object, int32_t cacheFlag,
                                          TesselProcs procs) {
  return TesselResolveObjectMethods(kGrafonGStatePortMethods.data(), GrafonGStatePortMethod::kCount,
                                    object, cacheFlag != 0, procs);
}

// The graphics-state methods are not included; a port that is to be used for both needs both fills
// and two arrays.
int32_t TesselFillGrafonPortMethods(TesselContainer object, int32_t cacheFlag, TesselProcs procs) {
  return TesselResolveObjectMethods(kGrafonPortMethods.data(), GrafonPortMethod::kCount, object,
                                    cacheFlag != 0, procs);
}

// Slots found for one iterator are meant for that object. Another object has to be filled afresh,
// as it may supply different methods.
int32_t TesselFillGrafonVirtualImageIteratorMethods(TesselContainer object, int32_t cacheFlag,
                                                    TesselProcs procs) {
  return TesselResolveObjectMethods(kGrafonVirtualImageIteratorMethods.data(),
                                    GrafonVirtualImageIteratorMethod::kCount, object,
                                    cacheFlag != 0, procs);
}

// Resolves against the tile object itself, so the object must be a valid container for the
// duration of the call; no reference is added or released here.
int32_t TesselFillGrafonVirtualImageTileMethods(TesselContainer object, int32_t cacheFlag,
                                                TesselProcs procs) {
  return TesselResolveObjectMethods(kGrafonVirtualImageTileMethods.data(),
                                    GrafonVirtualImageTileMethod::kCount, object, cacheFlag != 0,
                                    procs);
}

// Enough for code that only reads, which can then accept an object whose write methods are
// missing.
int32_t TesselFillDorvelConstDictionaryMethods(TesselContainer object, int32_t cacheFlag,
                                               TesselProcs procs) {
  return TesselResolveObjectMethods(kDorvelConstDictionaryMethods.data(),
                                    DorvelConstDictionaryMethod::kCount, object, cacheFlag != 0,
                                    procs);
}

// Covers the write list alone, so code that reads and writes keeps two tables for one dictionary.
int32_t TesselFillDorvelDictionaryMethods(TesselContainer object, int32_t cacheFlag,
                                          TesselProcs procs) {
  return TesselResolveObjectMethods(kDorvelDictionaryMethods.data(), DorvelDictionaryMethod::kCount,
                                    object, cacheFlag != 0, procs);
}

// With Clone found and IsEqual missing, slot 0 is set, slot 1 is null and the result is 0, so the
// result must be tested before Clone is used.
int32_t TesselFillPOSObjectMethods(TesselContainer object, int32_t cacheFlag, TesselProcs procs) {
  return TesselResolveObjectMethods(kPOSObjectMethods, POSObjectMethod::kCount, object,
                                    cacheFlag != 0, procs);
}

// Forty slots are needed. The loop stops at the first gap: without Clone, row 28, the eleven rows
// after it are never asked for and their slots stay as they were.
int32_t TesselFillMorvaMetaMethods(TesselContainer object, int32_t cacheFlag, TesselProcs procs) {
  return TesselResolveObjectMethods(kMorvaMetaMethods, MorvaMetaMethod::kCount, object,
                                    cacheFlag != 0, procs);
}

// A fresh iterator needs a call of its own. No atoms are left behind whether the fill succeeds or
// stops early, as each round drops the two it made.
int32_t TesselFillMorvaIteratorMethods(TesselContainer object, int32_t cacheFlag,
                                       TesselProcs procs) {
  return TesselResolveObjectMethods(kMorvaIteratorMethods, MorvaIteratorMethod::kCount, object,
                                    cacheFlag != 0, procs);
}
