/*
 * Gives each hardware object pointers to the process-wide raw-access object and logger.
 */
#include "core/Ioobject.h"

#include "core/Debugconsole.h"
#include "core/Readwrite.h"

TIoObject::TIoObject(int plainDriver)
    : readWrite_(TReadWrite::GetInstance(plainDriver != 0)), debugConsole_(TDebugConsole::GetInstance(false)) {}

TIoObject::~TIoObject() = default;
