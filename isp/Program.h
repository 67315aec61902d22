#pragma once
// The programmer's entry: start-up, the single-instance lock, the command
// line, usage and banner, the choice of the one kind of work a run does, and
// the clean-up every exit after the lock goes through.
#include <string>
#include <vector>

constexpr const char* kIspInstanceMutex = "Global\\62E02173-24E1-421D-A0C0-D9EBC7F56EE6";
constexpr const char* kIspBuildDate = "20210317";

void InitProgram(const std::vector<std::string>& args);
bool AcquireInstanceMutex();
// `args[0]` is the program. False on an argument error or when nothing was asked for.
bool ParseArguments(const std::vector<std::string>& args);
void ShowUsage();
void ShowBanner();
std::string GetFileVersionText();
void Cleanup();
// The whole run: the exit code.
int TalvIspMain(const std::vector<std::string>& args);
// The program's sink for the layer's notices (platform/Notice.h): standard
// error, as the layer would write them, save what the run tells itself.
void PassIspNotice(const std::string& source, const std::string& text);
