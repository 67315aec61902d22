#pragma once
// Outside libraries loaded at run time and their entry points looked up by
// name, in place of LoadLibraryA / GetProcAddress / FreeLibrary.
//
// A name holding a separator is loaded from that path only. A bare name goes
// through the platform's library search: the dynamic linker's own search
// (never the current folder), or the folders a test installed in its place.
#include <optional>
#include <string>
#include <vector>

namespace platform {

using ModuleHandle = void*;
// An entry point as the loader hands it out; cast to the entry's own signature before calling.
using ProcAddress = void (*)();

// Null when the library cannot be found or loaded. Loading the same file twice
// gives the same module; each load needs its own FreeLibrary.
ModuleHandle LoadLibrary(const char* name);
// Null for a null module or name, or a name the library does not export.
ProcAddress GetProcAddress(ModuleHandle module, const char* name);
bool FreeLibrary(ModuleHandle module);

// Replaces the search for bare names with these folders, tried in order
// (tests: an empty list finds nothing). nullopt restores the dynamic linker's search.
void SetLibrarySearchPath(std::optional<std::vector<std::string>> folders);

// The folder of the program's own file (GetModuleFileName up to its last separator).
std::string ProgramFolder();
// Loads `fileName` from the program folder only, never through any search: a
// name holding a separator is refused. On failure the last error is 2 (no such
// file), 87 (a bad name) or 193 (a file that is no loadable library).
ModuleHandle LoadProgramLibrary(const char* fileName);

}  // namespace platform
