// The XML form of objects: a walker that writes any object, or a document's catalog and Info, as
// XML through chains of visitor procs, and a dispatcher of XML parser events that builds objects
// back from that form through chains of handler procs. Each chain runs from the proc added last
// to the first and stops at the first proc that answers non-zero.
#pragma once

#include "cos/cos.h"

struct ASTextRec;
using ASText = ASTextRec*;

struct CosXMLWriterRec;
using CosXMLWriter = CosXMLWriterRec*;
struct CosXMLReaderRec;
using CosXMLReader = CosXMLReaderRec*;

// obj is CosNull for the destroy visitors; output is the walker's output.
using CosXMLVisitProc = ASBool (*)(CosObj obj, ASBool isReference, void* output,
                                   void* clientData);
// Names and values are zero-terminated UTF-16; the list is name, value, ... ending with null.
using CosXMLStartProc = ASBool (*)(const ASUns16* name, const ASUns16** attributes,
                                   void* clientData);
// text is null (and length 0) when nothing is pending; length counts bytes.
using CosXMLTextProc = ASBool (*)(const ASUns16* element, const ASUns16* text, ASInt32 length,
                                  ASBool atEnd, void* clientData);
using CosXMLObjectProc = ASBool (*)(ASStm input, CosObj container, void* clientData);
using CosXMLDocumentProc = ASBool (*)(ASStm input, CosDoc doc, void* clientData);
using CosXMLDestroyProc = ASBool (*)(void* clientData);

// ---- Writer ------------------------------------------------------------------------------------

// A walker whose visitors write the XML form to the output (an ASStm).
CosXMLWriter CosXMLWriterNew();
void CosXMLWriterDestroy(CosXMLWriter writer);
void CosXMLWriterSetOutput(CosXMLWriter writer, void* output);
void CosXMLWriterWalk(CosXMLWriter writer, CosObj obj);
void CosXMLWriteDocument(CosXMLWriter writer, CosDoc doc);
// Index of the innermost frame, -1 when none.
ASInt32 CosXMLWriterDepth(CosXMLWriter writer);
// Key atom (dictionaries, streams) or element index (arrays) of a frame, -1 when none.
ASInt32 CosXMLWriterKeyAt(CosXMLWriter writer, ASInt32 level);
CosObj CosXMLWriterObjAt(CosXMLWriter writer, ASInt32 level);
ASInt32 CosXMLParentLevel(void* any, ASInt32 level);
void CosXMLWriterAddBeginProc(CosXMLWriter writer, CosXMLVisitProc proc, void* clientData);
void CosXMLWriterAddEndProc(CosXMLWriter writer, CosXMLVisitProc proc, void* clientData);
void CosXMLWriterAddDataProc(CosXMLWriter writer, CosXMLVisitProc proc, void* clientData);
void CosXMLWriterAddScalarProc(CosXMLWriter writer, CosXMLVisitProc proc, void* clientData);
void CosXMLWriterAddWalkProc(CosXMLWriter writer, CosXMLVisitProc proc, void* clientData);
void CosXMLWriterAddDestroyProc(CosXMLWriter writer, CosXMLVisitProc proc, void* clientData);

// ---- Reader ------------------------------------------------------------------------------------

// A dispatcher whose handlers build objects from the XML form.
CosXMLReader CosXMLReaderNew();
void CosXMLReaderDestroy(CosXMLReader reader);
// Reads XML objects into a container (a dictionary needs KEY attributes, an array takes them in
// order). Raises 0x40010003 when the XML is malformed or the input fails; what was made stays.
void CosXMLReaderReadObject(CosXMLReader reader, ASStm input, CosObj container);
// Reads the document form into the document's Root and Info.
void CosXMLReaderReadDocument(CosXMLReader reader, ASStm input, CosDoc doc);
void CosXMLReaderAddStartProc(CosXMLReader reader, CosXMLStartProc proc, void* clientData);
void CosXMLReaderAddTextProc(CosXMLReader reader, CosXMLTextProc proc, void* clientData);
void CosXMLReaderAddObjectProc(CosXMLReader reader, CosXMLObjectProc proc, void* clientData);
void CosXMLReaderAddDocumentProc(CosXMLReader reader, CosXMLDocumentProc proc, void* clientData);
void CosXMLReaderAddDestroyProc(CosXMLReader reader, CosXMLDestroyProc proc, void* clientData);
ASInt32 CosXMLReaderElementDepth(CosXMLReader reader);
// The element name at a level (owned by the reader), null outside the stack.
ASText CosXMLReaderElementAt(CosXMLReader reader, ASInt32 level);
ASInt32 CosXMLReaderFrameDepth(CosXMLReader reader);
ASInt32 CosXMLReaderFrameKeyAt(CosXMLReader reader, ASInt32 level);
CosObj CosXMLReaderFrameObjAt(CosXMLReader reader, ASInt32 level);
void CosXMLReaderPushFrame(CosXMLReader reader, CosObj obj, ASInt32 key);
// The number of frames before the call; pops one when there was one.
ASInt32 CosXMLReaderPopFrame(CosXMLReader reader);

// Stops the XML parser library when a read started it; called at the per-thread stop.
void CosXMLReaderTerminate();
// Starts the shared XML parser library for the process unless it runs already (the first call
// under a process-wide lock); every reader of XML calls it before making a parser.
void XMLParserStartOnce();
