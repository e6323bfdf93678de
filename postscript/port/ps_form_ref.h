// Form XObjects by reference: a form the page resource tree defined is executed by name, so the
// graphics manager does not draw its content again.
#pragma once

#include "postscript/port/ps_print_port.h"

class Form;

// "/Nn /Form findRes execform" and true when the job has no transparency and the form is a defined
// resource; false, writing nothing, otherwise.
bool PSDoFormXObject(const Form* form, PDPSPrintPortImpl* port);
