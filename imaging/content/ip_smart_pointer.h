// The imaging layer's counted handle: an object and a separately allocated use count of 1 when
// made; copies add a use, the last holder deletes the object through its virtual destructor.
#pragma once

#include "support/files/as_file_classes.h"

template <class T>
using SmartPointer = ASFileClasses::SmartPointer<T>;
