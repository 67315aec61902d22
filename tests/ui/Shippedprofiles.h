#pragma once
// The machine profiles the project ships, read from data/SimProfiles when
// the tests start: a profile added there is met by every test that runs the
// shipped machines, with no list to keep in step.
#include <string>
#include <vector>

namespace shippedprofiles {

// Every shipped profile's name (the file name without ".profile"), sorted.
std::vector<std::string> All();
// Whether the program's start-up stops on the profile's machine with its
// message box: it carries nothing the program drives.
bool StopsTheProgram(const std::string& profile);
// The shipped profiles the program runs on.
std::vector<std::string> ProgramRunsOn();
// A test name for the profile: its name without dashes.
std::string TestName(const std::string& profile);

}  // namespace shippedprofiles
