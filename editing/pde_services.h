// What the library frame calls in the content editing layer.
#pragma once

void PDEInit();
void PDETerminate();
// Closes the layer's scratch document when it has one.
void PDEScratchDocClose();
// Registers the thread's font set (null: none) with the system-font list.
void PDSysFontSetFontSet(void* fontSet);
