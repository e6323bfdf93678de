// The entries of the layer's four function tables in selector order, and the plain forms the
// second tables hold in place of the permission-checked ones.
#include <iterator>

#include "editing/fonts/pde_font.h"
#include "editing/fonts/pde_font_create.h"
#include "editing/fonts/pde_font_write.h"
#include "editing/fonts/pde_sys_encoding.h"
#include "editing/fonts/pde_sys_font.h"
#include "editing/fonts/pde_sys_font_catalogue.h"
#include "editing/fonts/pde_sys_font_cid_widths.h"
#include "editing/images/pde_ext_gstate.h"
#include "editing/images/pde_form.h"
#include "editing/images/pde_image.h"
#include "editing/images/pde_image_data_objects.h"
#include "editing/pde_clip.h"
#include "editing/pde_colorspace.h"
#include "editing/pde_colorspace_grafon.h"
#include "editing/pde_content.h"
#include "editing/pde_contents.h"
#include "editing/pde_cos_objects.h"
#include "editing/pde_doc_records.h"
#include "editing/pde_element.h"
#include "editing/pde_font_attrs.h"
#include "editing/pde_func_tables.h"
#include "editing/pde_object.h"
#include "editing/pde_oc_content.h"
#include "editing/pde_path.h"
#include "editing/pde_resource_ops.h"
#include "editing/pde_services.h"
#include "editing/pde_shading.h"
#include "editing/pde_xgroup.h"
#include "editing/pe_utils.h"
#include "editing/reader/pe_contrd_private.h"
#include "editing/reader/pe_data_buffer.h"
#include "editing/text/pde_text.h"
#include "editing/text/pde_text_run.h"
#include "editing/wrappers/pdf_function_grafon.h"
#include "editing/writer/pde_colorspace_arrays.h"
#include "editing/writer/pde_colorspace_rgb.h"
#include "editing/writer/pde_res_names.h"
#include "editing/writer/pde_stream_objects.h"
#include "support/core/as_memory.h"

// Turns a function's address into the one pointer type all tables share. The real signature is
// lost in the conversion, so the compiler cannot tell whether a row suits the callers of its
// selector; whoever changes a function's parameters or return type has to check that by hand. The
// macro works only for names with a single form in scope. An overloaded name leaves the conversion
// unable to choose, and needs the second macro, whose cast names the wanted form.
#define P(fn) ASFuncTableProcOf(&fn)
// Overloaded names: the form the table publishes.
#define P_AS(type, fn) ASFuncTableProcOf(static_cast<type>(&fn))

namespace {

// Position is the contract: selector s is the row at index s - 1, so PDERelease, selector 52, sits
// at index 51. The trailing numbers are only notes and do not place anything. A new operation goes
// at the end, and a selector without an operation keeps a placeholder row, as 38 to 40 and 154 do.
// Selector 7 raises when an element has no graphic state, while 95 returns 0 for it. Selector 43
// needs the cast because PDEFontGetCosObj also has a form that returns the object instead of
// writing it through a pointer.
const ASFuncTableProc kEditRead[] = {
    P(PDEContentCreateFromCosObjChecked),                // 1
    P(PDEContentGetAttrs),                               // 2
    P(PDEContentGetResources),                           // 3 (PDEContentEnumResourceNames)
    P(PDEContentGetNumElems),                            // 4
    P(PDEContentGetElem),                                // 5
    P(PDEElementGetBBox),                                // 6
    P(PDEElementGetGStateOrRaise),                       // 7
    P(PDEElementGetMatrix),                              // 8
    P(PDEElementGetClip),                                // 9
    P(PDETextGetNumChars),                               // 10
    P(PDETextGetNumRuns),                                // 11
    P(PDETextGetFirstCharOfRun),                         // 12
    P(PDETextGetRunOfChar),                              // 13
    P(PDETextRunGetNumChars),                            // 14
    P(PDETextGetBBox),                                   // 15
    P(PDETextGetGState),                                 // 16
    P(PDETextGetTextState),                              // 17
    P(PDETextGetFont),                                   // 18
    P(PDETextGetMatrix),                                 // 19
    P(PDETextGetElemMatrix),                             // 20
    P(PDETextGetAdvance),                                // 21
    P(PDETextGetText),                                   // 22
    P(PDEPathGetData),                                   // 23
    P(PDEPathGetPaintOp),                                // 24
    P(PDEImageGetAttrs),                                 // 25
    P(PDEImageGetColorSpace),                            // 26
    P(PDEImageIsXObject),                                // 27
    P(PDEImageGetEncodedLength),                         // 28
    P(PDEImageGetData),                                  // 29
    P(PDEImageOpenDataStm),                              // 30
    P(PDEImageGetDataLen),                               // 31
    P(PDEImageGetFilterArray),                           // 32
    P(PDEImageGetCosObj),                                // 33
    P(PDEClipGetNumElems),                               // 34
    P(PDEClipGetElem),                                   // 35
    P(PDEXObjectGetCosObj),                              // 36
    P(PDEFormGetCosObj),                                 // 37
    P(ASNoOp),                                           // 38
    P_AS(ASInt32 (*)(), ASProcReturnZero),               // 39
    P_AS(ASInt32 (*)(), ASProcReturnZero),               // 40
    P(PDEFontGetAttrsRec),                               // 41
    P(PDEFontGetCodeWidths),                             // 42
    P_AS(void (*)(PDEFont, CosObj*), PDEFontGetCosObj),  // 43
    P(PDEColorSpaceGetFamily),                           // 44
    P(PDEColorSpaceGetCosObjOut),                        // 45
    P(PDEColorSpaceGetNumComps),                         // 46
    P(PDEColorSpaceGetBaseFamily),                       // 47
    P(PDEColorSpaceGetHival),                            // 48
    P(PDEColorSpaceGetIndexedLookup),                    // 49
    P(PDEObjectGetType),                                 // 50
    P(PDEAddRef),                                        // 51
    P(PDERelease),                                       // 52
    P(PDEObjectDump),                                    // 53
    P(PDEDumpAllObjects),                                // 54
    P(PDESharedBlocksEnum),                              // 55
    P(PDEExtGStateGetCosObj),                            // 56
    P(PDETextGetQuad),                                   // 57
    P(PDEPlaceGetTag),                                   // 58
    P(PDEPlaceGetDict),                                  // 59
    P(PDEContainerGetTag),                               // 60
    P(PDEContainerGetDict),                              // 61
    P(PDEContainerGetContentChecked),                    // 62
    P(PDEColorSpaceGetBaseNumComps),                     // 63
    P(PDEGraphicStateInitDefault),                       // 64
    P(PDEPatternGetCosObj),                              // 65
    P(PDEContentEnumCosElems),                           // 66
    P(PDEFontGetStringWidth),                            // 67
    P(PDEFontGetNextCodeLength),                         // 68
    P(PDEDeviceNColorsGetValue),                         // 69
    P(PDEFontIsType0),                                   // 70
    P(PDETextGetTextLength),                             // 71
    P(PDEGroupGetContent),                               // 72
    P(PDEClipFlattenedEnum),                             // 73
    P(PDEElementIsAtPoint),                              // 74
    P(PDEElementIsAtRect),                               // 75
    P(PDETextIsAtPoint),                                 // 76
    P(PDETextIsAtRect),                                  // 77
    P(PDEFontGetGlyphNameAtoms),                         // 78
    P(PDEShadingGetCosObj),                              // 79
    P(PDEUnknownGetValue),                               // 80 (PDEUnknownGetOperator)
    P(PDEContentGetDefaultColorSpace),                   // 81
    P(PDEImageGetDecode),                                // 82
    P(PDEBeginContainerGetTag),                          // 83
    P(PDEBeginContainerGetDict),                         // 84
    P(PDESoftMaskGetCosObjOut),                          // 85
    P(PDESoftMaskGetGroup),                              // 86
    P(PDESoftMaskGetBackdrop),                           // 87
    P(PDESoftMaskGetTransfer),                           // 88 (PDESoftMaskGetTransferFunction)
    P(PDEXGroupGetCosObj),                               // 89
    P(PDEXGroupGetKnockout),                             // 90
    P(PDEXGroupGetIsolated),                             // 91
    P(PDEXGroupGetColorSpace),                           // 92
    P(PDEFormGetXGroup),                                 // 93
    P(PDEFormHasXGroup),                                 // 94
    P(PDEElementGetGState),                              // 95
    P(PDEExtGStateGetOPM),                               // 96
    P(PDEExtGStateGetOPFill),                            // 97
    P(PDEExtGStateGetOPStroke),                          // 98 (PDEExtGStateGetOP)
    P(PDEExtGStateGetOpacityFill),                       // 99 (PDEExtGStateGetFillAlpha)
    P(PDEExtGStateGetOpacityStroke),                     // 100 (PDEExtGStateGetStrokeAlpha)
    P(PDEExtGStateGetBlendMode),                         // 101
    P(PDEExtGStateGetAIS),                               // 102
    P(PDEExtGStateHasSoftMask),                          // 103 (PDEExtGStateHasSMask)
    P(PDEExtGStateGetSoftMask),                          // 104 (PDEExtGStateGetSMask)
    P(PDEImageHasSMask),                                 // 105
    P(PDEImageGetSMaskImage),                            // 106
    P(PDEImageGetMatte),                                 // 107
    P(PDETextGetTextStateRecord),                        // 108
    P(PDEExtGStateGetTK),                                // 109
    P(PDESysEncodingGetWMode),                           // 110
    P(PDESysEncodingIsIdentity),                         // 111
    P(PDESysEncodingGetCIDFlag),                         // 112
    P(PDEExtGStateGetSA),                                // 113
    P(PDESoftMaskGetName),                               // 114
    P(PDETextGetStrokeMatrix),                           // 115
    P(PDEElementGetOCMD),                                // 116
    P(PDEElementIsCurrentlyVisible),                     // 117
    P(PDEElementGetAllVisibilities),                     // 118
    P(PDEElementMakeVisible),                            // 119
    P(PDEFontHasFontFile),                               // 120
    P(PDEFontGetAttachedSysFont),                        // 121 (PDEFontGetSysFontEntry)
    P(PDEFontGetEncodingObj),                            // 122
    P(PDETextGetAdvanceScaled),                          // 123
    P(PDETextItemGetFont),                               // 124
    P(PDETextItemGetMatrixAt),                           // 125
    P(PDETextItemGetTextState),                          // 126
    P(PDETextItemGetTextLen),                            // 127
    P(PDETextItemGetText),                               // 128
    P(PDETextItemGetGState),                             // 129
    P(PDETextGetRun),                                    // 130
    P(PDEImageGetDataType),                              // 131
    P(PDEImageGetImageFlate),                            // 132
    P(PDEImageGetImageJPX),                              // 133
    P(PDEImageJPXGetCosObj),                             // 134
    P(PDEImageFlateGetCosObj),                           // 135
    P(PDEImageFlateGetAttrs),                            // 136
    P(PDEImageFlateGetColorSpace),                       // 137
    P(PDEImageFlateOpenStm),                             // 138 (PDEImageFlateOpenStream)
    P(PDEImageJPXGetResultData),                         // 139 (PDEImageJPXGetData)
    P(PDEImageJPXGetColorSpace),                         // 140
    P(PDEImageJPXOpenStm),                               // 141 (PDEImageJPXOpenStream)
    P(PDEImageJPXGetResultValue),                        // 142 (PDEImageJPXGetAttrs)
    P(PDEImageJPXGetResultColorSpace),                   // 143 (PDEImageJPXGetSMask)
    P(PDEImageJPXHasResultObject),                       // 144 (PDEImageJPXHasPalette)
    P(PDEImageJPXGetResultObject),                       // 145 (PDEImageJPXGetPalette)
    P(PDEPaletteJPXGetNumEntries),                       // 146 (PDEPaletteJPXGetColorSpace)
    P(PDEPaletteJPXGetComponentValues),                  // 147 (PDEPaletteJPXGetBitDepths)
    P(PDEPaletteJPXGetNumComponents),                    // 148
    P(PDEPaletteJPXOpenDataStm),                         // 149 (PDEPaletteJPXOpenStream)
    P(PDEColorSpaceJPXGetPalette),                       // 150 (PDEPSGetStream)
    P(PEDataBufferGetLength),                            // 151
    P(PDEColorSpaceJPXGetRecord),                        // 152 (PDEPSGetAttrs)
    P(PDEColorSpaceJPXGetData),                          // 153 (PDEPSGetData)
    P(ASFuncTableUnimplemented),                         // 154 (ASFuncTableUnimplementedEntry)
};
// Stops the build when a row is added or lost without the number being changed as well. Losing one
// row above 51 would move PDERelease from selector 52 to 51, and callers that mean to take a
// reference would drop one instead. Two rows that have changed places keep the count at 154 and
// pass unnoticed, so compare the trailing numbers after moving anything.
static_assert(std::size(kEditRead) == 154);

// Selectors 5 to 8 lead to the shared element operations: state, matrix, clip and copy. Selector 6
// raises a type error for text elements, whose runs have setters of their own at 9 to 12 and at
// 113. Selectors 13, 30 and 31 do nothing and 32 returns zero; they hold their places so that
// later numbers do not move. Some operations have two rows, such as font embedding at 55 and 107
// and width writing at 68 and 108. Those pairs are separate selectors, and both tables hold them
// alike.
const ASFuncTableProc kEditWrite[] = {
    P(PDEContentCreate),                    // 1
    P(PDEContentToCosObj),                  // 2
    P(PDEContentRemoveElem),                // 3
    P(PDEContentAddElem),                   // 4
    P(PDEElementSetGState),                 // 5
    P(PDEElementSetMatrix),                 // 6
    P(PDEElementSetClip),                   // 7
    P(PDEElementCopy),                      // 8
    P(PDETextRunSetGState),                 // 9
    P(PDETextRunSetTextState),              // 10
    P(PDETextRunSetFont),                   // 11
    P(PDETextRunSetMatrix),                 // 12
    P(ASNoOp),                              // 13
    P(PDETextAddFixed),                     // 14
    P(PDETextRemove),                       // 15
    P(PDETextCreate),                       // 16 (PDETextCreateEntry)
    P(PDEPathSetData),                      // 17
    P(PDEPathSetPaintOp),                   // 18
    P(PDEPathCreate),                       // 19
    P(PDEImageSetData),                     // 20
    P(PDEImageSetDataStm),                  // 21
    P(PDEImageCreate),                      // 22
    P(PDEImageCreateFromXObject),           // 23
    P(PDEClipAddElem),                      // 24
    P(PDEClipRemoveElems),                  // 25
    P(PDEClipCreate),                       // 26
    P(PDEXObjectCreate),                    // 27 (PDEXObjectCreateFromCosObj)
    P(PDEFormCreateFromCosObj),             // 28
    P(PDEFormGetContent),                   // 29
    P(ASNoOp),                              // 30
    P(ASNoOp),                              // 31
    P_AS(ASInt32 (*)(), ASProcReturnZero),  // 32
    P(PDEPSCreate),                         // 33 (PDEPSCreateFromCosObj)
    P(PDEFontNewFromArgs),                  // 34
    P(PDEFontFromCosObj),                   // 35
    P(PDEFontNewFromSysFont),               // 36
    P(PDEColorSpaceCreateFromName),         // 37
    P(PDEColorSpaceFromCosObjPtr),          // 38
    P(PDEObjectSetClientData),              // 39
    P(PDEObjectGetClientData),              // 40
    P(PDEObjectRemoveClientData),           // 41
    P(PDEResourcesMerge),                   // 42 (PDECopyResourcesInto)
    P(PDEExtGStateFromCosObj),              // 43
    P(PDEPlaceCreate),                      // 44
    P(PDEPlaceSetTag),                      // 45
    P(PDEPlaceSetDict),                     // 46
    P(PDEContainerCreateChecked),           // 47
    P(PDEContainerSetTag),                  // 48
    P(PDEContainerSetDict),                 // 49
    P(PDEContainerSetContent),              // 50
    P(PDETextSplitRun),                     // 51
    P(PDEPatternCreate),                    // 52 (PDEPatternFromCosObj)
    P(PDETextReplaceText),                  // 53
    P(PDEDocDetachObjects),                 // 54
    P(PDEFontEmbedChecked),                 // 55
    P(PDEPathAddSegment),                   // 56
    P(PDEFontNewFromCreateRec),             // 57 (PDEFontCreateRec)
    P(PDEColorSpaceCreate),                 // 58
    P(PDEDeviceNColorsCreate),              // 59 (PDEDeviceNColors)
    P(PDEShadingCreate),                    // 60 (PDEShadingCreateFromCosObj)
    P(PDEGroupCreate),                      // 61 (PDEGroupCreateEntry)
    P(PDEGroupSetContent),                  // 62
    P(PDEFontNewFromSysFontEx),             // 63
    P(PDEClipCopyDeep),                     // 64
    P(PDEImageSetDecode),                   // 65
    P(PDEContentAddPageAsForms),            // 66
    P(PDEFontEmbedRecheckSubset),           // 67
    P(PDEFontWriteWidthsChecked),           // 68
    P(PDEBeginContainerCreate),             // 69
    P(PDEBeginContainerSetTag),             // 70
    P(PDEBeginContainerSetDict),            // 71
    P(PDESoftMaskCreateFromCosObj),         // 72
    P(PDESoftMaskCreate),                   // 73
    P(PDESoftMaskSetGroup),                 // 74
    P(PDESoftMaskSetBackdrop),              // 75
    P(PDESoftMaskSetTransfer),              // 76 (PDESoftMaskSetTransferFunction)
    P(PDEXGroupCreateFromCosObj),           // 77
    P(PDEXGroupCreate),                     // 78
    P(PDEXGroupSetKnockout),                // 79
    P(PDEXGroupSetIsolated),                // 80
    P(PDEXGroupSetColorSpace),              // 81
    P(PDEFormSetXGroup),                    // 82
    P(PDEExtGStateCreate),                  // 83
    P(PDEExtGStateSetOPM),                  // 84
    P(PDEExtGStateSetOPFill),               // 85
    P(PDEExtGStateSetOPStroke),             // 86 (PDEExtGStateSetOP)
    P(PDEExtGStateSetOpacityFill),          // 87 (PDEExtGStateSetFillAlpha)
    P(PDEExtGStateSetOpacityStroke),        // 88 (PDEExtGStateSetStrokeAlpha)
    P(PDEExtGStateSetBlendMode),            // 89
    P(PDEExtGStateSetAIS),                  // 90
    P(PDEExtGStateSetSoftMask),             // 91 (PDEExtGStateSetSMask)
    P(PDEImageSetSMask),                    // 92
    P(PDEImageSetMatte),                    // 93
    P(PDEEndContainerCreate),               // 94
    P(PDEBeginGroupCreate),                 // 95
    P(PDEEndGroupCreate),                   // 96
    P(PDEFontNewFromSysFontParams),         // 97 (PDEFontSysFontParams)
    P(PDEFontCodesToUnicodeEntry),          // 98
    P(PDEExtGStateSetTK),                   // 99
    P(PDETextRunSetTextStateRecord),        // 100
    P(PDESysEncodingNewFromNames),          // 101
    P(PDESysEncodingNewFromCMapName),       // 102
    P(PDESysFontCheckEncoding),             // 103
    P(PDESysFontMatchEncoding),             // 104
    P(PDEFontNewFromSysFontAndEncoding),    // 105
    P(PDEFontGetPendingWrites),             // 106
    P(PDEFontEmbed),                        // 107
    P(PDEFontWriteWidths),                  // 108
    P(PDEFontWriteToUnicode),               // 109
    P(PDEImageSetColorSpace),               // 110
    P(PDEExtGStateSetSA),                   // 111
    P(PDESoftMaskCreateNone),               // 112
    P(PDETextRunSetMatrixOnly),             // 113
    P(PDEElementSetOCMD),                   // 114
    P(PDEElementRemoveOCMD),                // 115
    P(PDEContentFlattenOC),                 // 116 (PDEContentFlattenOCEntry)
    P(PDESysEncodingNewFromCodePage),       // 117
    P(PDEFontAttachSysFont),                // 118
    P(PDEFontSetEncodingObj),               // 119
    P(PDETextItemCreate),                   // 120
    P(PDETextItemSetFont),                  // 121
    P(PDETextItemSetMatrix),                // 122
    P(PDETextItemSetTextState),             // 123
    P(PDETextItemSetGState),                // 124
    P(PDETextItemSetText),                  // 125
    P(PDETextItemReplaceBytesAt),           // 126
    P(PDETextItemRemoveChars),              // 127
    P(PDETextInsertRunAt),                  // 128
    P(PDETextRemoveRuns),                   // 129
    P(PDEFormSetContent),                   // 130
    P(PDEFormCreateClone),                  // 131
    P(PDETextAddGlyphs),                    // 132
    P(PDEFontAddGlyphRunsUnicode),          // 133
    P(PDEFreeBlockPair),                    // 134
    P(PDEContentNotifyMC3),                 // 135
    P(PDEContentNotifyMC4),                 // 136
    P(PDEContentNotifyMC5),                 // 137
    P(PDEFormGetFullMatrix),                // 138
    P(PDEFormGetBBoxInUserSpace),           // 139
};
// The last row is selector 139 at index 138. If two lines were merged by mistake the size would
// fall to 138 and the build would stop here. When a row is appended on purpose, this number and
// the row's trailing note both become 140, while the count in kLists follows without an edit.
static_assert(std::size(kEditWrite) == 139);

// EntryOf in pde_edit_private_table.cpp gives out the same selectors. The two agree on what each
// row does except at 1, 6, 8, 9, 11, 12, 13, 19 and 20, which raise there and have real operations
// here. A change to any other row has to be made in both places, or the same selector behaves
// differently depending on which of the two filled the table. Selectors 4, 5 and 34 hold the
// unimplemented entry, 14 and 15 do nothing, and 16 returns zero.
const ASFuncTableProc kEditPrivate[] = {
    P(PDEFontNewFromEngineFont),            // 1
    P(PDEColorSpaceToGrafon),               // 2 (PDEColorSpaceMakeGraphicsSpace)
    P(PDEColorSpaceFromGrafon),             // 3 (PDEColorSpaceCreateFromCosObjEntry)
    P(ASFuncTableUnimplemented),            // 4 (ASFuncTableUnimplementedEntry)
    P(ASFuncTableUnimplemented),            // 5 (ASFuncTableUnimplementedEntry)
    P(PDEPDFObjectToCosObj),                // 6
    P(PDEShadingCreateFromGrafon),          // 7
    P(PDESysFontGetFontSet),                // 8
    P(PDESysFontSetFontSet),                // 9
    P(PDEFontUnsupported),                  // 10
    P(PDESysFontGetEngineFont),             // 11
    P(PDEFontGetEngineEncodingRef),         // 12
    P(PDEFontReleaseEncodingHandle),        // 13
    P(ASNoOp),                              // 14
    P(ASNoOp),                              // 15
    P_AS(ASInt32 (*)(), ASProcReturnZero),  // 16
    P(PDECosObjCopy),                       // 17
    P(PDEColorSpaceConvertToRGB),           // 18
    P(PDESysFontFromEngineFont),            // 19
    P(PDESysFontFindListed),                // 20
    P(PDEReaderCreateFromPage),             // 21
    P(PDEReaderCreate),                     // 22
    P(PDEReaderGetNextElem),                // 23
    P(PDEReaderHasMore),                    // 24
    P(PDEReaderDestroy),                    // 25
    P(PDEWriterCreateForPage),              // 26
    P(PDEWriterCreate),                     // 27
    P(PDEWriterCreateWithParams),           // 28
    P(PDEWriterAddElem),                    // 29
    P(PDEWriterWriteOut),                   // 30
    P(PDEWriterClose),                      // 31
    P(PDEGetProperty),                      // 32
    P(PDESetProperty),                      // 33
    P(ASFuncTableUnimplemented),            // 34 (ASFuncTableUnimplementedEntry)
};
// The same 34 appears as kEditPrivateCount in pde_edit_private_table.cpp. Nothing ties the two at
// compile time, so a longer list here passes this check once its number is updated while the other
// table still ends at 34. Raise both together, and give the new selector a case in EntryOf, since
// without one it falls to the entry that raises.
static_assert(std::size(kEditPrivate) == 34);

// The shortest of the four lists, and the one without do-nothing, return-zero or unimplemented
// rows: each of its 15 selectors reaches an operation. Selector 12 is a general memory routine set
// among the font calls, and it has to stay there because 13 to 15 are counted after it.
// PDEFuncTableSecondEntry names no selector of this kind, so there is no differing form for any
// row.
const ASFuncTableProc kSysFont[] = {
    P(PDESysFontEnumerate),             // 1
    P(PDESysFontFind),                  // 2
    P(PDESysFontFindWithDesignVector),  // 3
    P(PDESysFontFindForFont),           // 4
    P(PDESysFontCopyAttrs),             // 5
    P(PDESysFontCopyWidths),            // 6
    P(PDESysFontComputeWidths),         // 7
    P(PDESysFontGetStdEncoding),        // 8
    P(PDESysFontCopyInfo),              // 9
    P(PDESysFontGetName),               // 10
    P(PDESysFontNewPlatformRecord),     // 11
    P(ASFreeIfNotNull),                 // 12
    P(PDESysFontEmbedIntoFont),         // 13
    P(PDESysFontGetROS),                // 14
    P(PDESysFontGetCIDWidths),          // 15
};
// Selector 15 is the last, at index 14. As with the other lists, this guards the number of rows
// and not their order, and it gives a reader the highest valid selector without counting lines.
static_assert(std::size(kSysFont) == 15);

// Indexed directly by PDEFuncTableKind, so the rows must stand in the order of that enumeration; a
// swap would publish one list under the name of another and still compile. A row too many is a
// build error, but a kind added without a row gets one filled with zeros, with no name and no
// entries. In the private row, 6 and 0x70000 are the same bounds Provide checks in
// pde_edit_private_table.cpp, oldest version first. The counts come from the arrays themselves, so
// they cannot drift from the lists they describe.
const PDEFuncTableList kLists[kPDEFuncTableKinds] = {
    {"PDFEditRead", 0, 0x70005, std::size(kEditRead), kEditRead},
    {"PDFEditWrite", 0, 0x70005, std::size(kEditWrite), kEditWrite},
    {"PDFEditPrivate", 6, 0x70000, std::size(kEditPrivate), kEditPrivate},
    {"PDSysFont", 0, 0x40000, std::size(kSysFont), kSysFont},
};

}  // namespace

// The kind is used as an index without a range check, so it must be one of the enumerators below
// kPDEFuncTableKinds. The reference points at static data: it stays valid for the rest of the
// program, needs no release, and is the same one on each call. To find selector s in the list it
// describes, subtract one, as the arrays start at index 0 and selectors at 1.
const PDEFuncTableList& PDEFuncTableListOf(PDEFuncTableKind kind) { return kLists[kind]; }

// Gives the plain form for the three selectors whose row in the lists above is permission-checked
// and has a different counterpart. The result is called under the same selector as the checked
// form, so both must take the same arguments and return the same type; the conversion to a common
// pointer hides any mismatch. The numbers are written out by hand and follow the rows, so moving a
// checked row means changing its number here too. For example, the write table with 47 gives
// PDEContainerCreate, while the read table with 47 gives null.
ASFuncTableProc PDEFuncTableSecondEntry(PDEFuncTableKind kind, ASUns32 selector) {
  // The kind has to be tested along with the number, because selector 1 exists in all four lists:
  // it is PDEContentCreate in the write table, PDEFontNewFromEngineFont in the private one and
  // PDESysFontEnumerate for system fonts. Testing the number alone would put a content constructor
  // in place of each of those.
  if (kind == kPDEEditReadTable && selector == 1) return P(PDEContentCreateFromCosObj);
  // Row 62 of the read list holds PDEContainerGetContentChecked. In the write list the same number
  // is PDEGroupSetContent, which has no second form and must not be replaced by a getter.
  if (kind == kPDEEditReadTable && selector == 62) return P(PDEContainerGetContent);
  // Row 47 of the write list holds PDEContainerCreateChecked. In the read list 47 is
  // PDEColorSpaceGetBaseFamily, which takes quite different arguments.
  if (kind == kPDEEditWriteTable && selector == 47) return P(PDEContainerCreate);
  // Null says that no differing form exists for this selector, not that the selector is empty. It
  // is the answer for all private and system font selectors, for the remaining read and write
  // ones, and equally for numbers outside a list, such as 0 or 200. A caller therefore cannot use
  // it to find out whether a selector is valid and has to compare with the list's count for that.
  return nullptr;
}
