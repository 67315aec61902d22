#pragma once
// What one run of the programmer was asked to do: filled by the command line
// and by the automatic flows, read by the operations. The interface and the
// USB identity live with the connection (Ispconnect.h).
#include <cstdint>
#include <string>

struct TIspOptions {
    static constexpr int kCommandBufferSize = 66;

    std::string commandLine;    // upper-cased
    std::string programFolder;  // with a trailing separator
    std::string adapterIniPath;

    std::string apromFile, ldromFile, dataFile;
    bool apromRequested = false, ldromRequested = false, dataRequested = false;

    uint32_t config0 = 0, config1 = 0;
    bool configRequested = false;

    int bootSelect = 0;
    bool bootGiven = false;

    bool erase = false;
    std::string eraseArgument;
    bool info = false;
    bool autoUpdate = false;
    bool force = false;

    uint8_t command[kCommandBufferSize] = {};
    int commandCount = 0;
    bool commandGiven = false;

    std::string oledMinimum;
    bool oledGiven = false;
    bool mbImage = false;
    std::string expectedVersion, expectedDate;
    bool checkVersion = false;

    bool argumentError = false;
    std::string boardModel;

    // LDROM and APROM words of the last ROM-data read.
    uint32_t ldromWord = 0xFFFFFFFF, apromWord = 0xFFFFFFFF;
    // Taken just after connecting; the manual run reports the time since.
    uint64_t startMs = 0;
};

TIspOptions& IspOptions();
// Back to a fresh run (tests).
void ResetIspOptions();
