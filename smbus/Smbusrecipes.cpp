// The built-in recipes. The texts are data and stay exactly as the chipsets'
// scripts were written, odd spacing, letter case and unclosed calls included
// (the script language reads "," and "(" as blanks, and value-taking scripts
// get their value appended).
#include <string_view>

#include "smbus/Smbusconfig.h"

namespace {

// One register-script text and the recipes (by build number, ranges allowed)
// that carry it.
struct SharedScript {
    // Points at the TSMBusCfg member that receives the text; BuiltInSmBusCfgs assigns through it
    // with cfg.*shared.field, so one row type can fill any script field of the record.
    std::string TSMBusCfg::*field;
    // Copied as it stands into the field of every recipe the list names; value-taking scripts end
    // open, so the value appended later completes the last call.
    const char* text;
    // Build numbers read by ForEachNumber, so only digits, blanks, commas and '-' belong here;
    // "19-21" names 19, 20 and 21. A recipe that no row of a field names keeps that field empty.
    // If two rows of the same field named one recipe, the later row would win, because rows are
    // applied in table order.
    const char* recipes;
};

// A recipe's own script, or the same text as that field of an earlier recipe.
struct Text {
    // Not explicit on purpose: a plain literal in a kRecipes initialiser becomes the recipe's own
    // text, with sameAs left at 0.
    constexpr Text(const char* literal) : text(literal) {}
    // The recipe number is a build number, and Resolve finds it at kRecipes[recipe - 1]. Every
    // table entry shown refers to an earlier recipe.
    constexpr Text(int recipe, const char* literal) : text(literal), sameAs(recipe) {}
    // Read only when sameAs is 0; for a SameAs entry it is never looked at.
    const char* text;
    // 0 means "use text"; any other value is a build number whose field of the same name supplies
    // the text.
    int sameAs = 0;
};
// The literal passed here is never read, because Resolve stops at the first entry whose sameAs is
// 0 and returns that entry's text.
constexpr Text SameAs(int recipe) { return Text(recipe, ""); }

// One row of kRecipes: the fields that differ per chipset, apart from the scripts shared through
// kSharedScripts.
struct Recipe {
    // Must equal the row's position in kRecipes plus one, because both the lists in kSharedScripts
    // and the SameAs links go by this number. The table runs from 1 to 29 without gaps.
    int number;
    const char* name;
    // Copied to BlockCount as the bytes per chunk: 1 for recipes 1, 3, 9, 12, 13 and 19, 8 for 2
    // and 5, and 32 for all others. No entry uses 0, so every built-in recipe allows block
    // transfers.
    uint8_t blockCount;
    // Copied to SmBusError: a wait result with any of these bits set fails the transaction. It is
    // 2 for recipes 2, 5, 6 and 15, 0xE for recipe 16, and 4 for the rest.
    uint32_t smBusError;
    // Each of the five scripts is either the recipe's own literal or SameAs(n); Resolve turns both
    // forms into a string.
    Text detect, initSmBus, getBase, getBase2, restoreSmBus;
};

// A memory-controller recipe carries only a name and a detect script; every other field of its
// TSMBusCfg stays at the reset value.
struct DimmRecipe {
    const char* name;
    // Result 0 means the processor is present. Each script reads the 32-bit PCI dword at bus 0,
    // device 0, function 0, masks it and subtracts a constant.
    const char* detect;
};

// Every recipe: StatusOk 0, no RetryCmd and RetryCode 0 (no retries), no
// GetBase3 or GetBase4. Word, page and slot fields are left at their reset
// values: no transaction uses them.
const SharedScript kSharedScripts[] = {
    {&TSMBusCfg::ClearStatus, "Wait{0,0x8000,o(Local0,0xff); Local1=i(Local0); And(Local1,0x9f)}", "1, 9, 17, 19-21, 23-29"},
    {&TSMBusCfg::ClearStatus, "Wait{0,0x8000,o(Local0,0xff); i(Local0)}", "2, 3, 5-7, 12, 13, 15, 22"},
    {&TSMBusCfg::ClearStatus, "Local1=Add(Local0,1);Loop{0x100,o(Local1,0xff)}; Local1=0; Local1=", "8, 10"},
    {&TSMBusCfg::ClearStatus, "Wait{0,0x8000,o(Local0,0xff); Local1=i(Local0); and(Local1,0x1f)}", "4"},
    {&TSMBusCfg::ClearStatus, "Local1=Add(Local0,1);Loop{100,o(Local1,0xff)}; Local1=0; Local1=", "11"},
    // Yields 0 through Local1: Local0 holds the register base for the rest of the transaction.
    {&TSMBusCfg::ClearStatus, "Loop{100,o(Local0,0xff)}; Local1=0; Local1=", "14"},
    {&TSMBusCfg::ClearStatus, "Local1=Add(Local0,1); Wait{0,0x8000,o(Local1,0x7); Local2=i(Local1); And(Local2,0xE)}", "16"},
    {&TSMBusCfg::ClearStatus, "Wait{0,0x8000,o(Local0,0xff); o(Local0,0x00); Local1=i(Local0); and(Local1,0x1f)}", "18"},
    {&TSMBusCfg::SetAddress, "Local1=Add(Local0,4); o(Local1,", "1-7, 9, 12-29"},
    {&TSMBusCfg::SetAddress, "Local1=Add(Local0,2); o(Local1,", "8, 10, 11"},
    {&TSMBusCfg::SetCommand, "Local1=Add(Local0,3); o(Local1,", "1, 3, 4, 7-14, 17-29"},
    {&TSMBusCfg::SetCommand, "Local1=Add(Local0,5); o(Local1,", "2, 5, 6, 15, 16"},
    {&TSMBusCfg::SetCounter, "Local1=Add(Local0,5); o(Local1,", "1, 3, 4, 7, 9, 12-14, 17-29"},
    {&TSMBusCfg::SetCounter, "Local1=Add(Local0,7); o(Local1,", "2, 5, 6, 15"},
    {&TSMBusCfg::SetCounter, "Local1=Add(Local0,0x24); o(Local1,", "8, 10, 11"},
    {&TSMBusCfg::SetCounter, "Local1=Add(Local0,6); o(Local1,", "16"},
    {&TSMBusCfg::ByteSetByte, "Local1=Add(Local0,5); o(Local1,", "1, 3, 4, 7, 9, 12-14, 17-29"},
    {&TSMBusCfg::ByteSetByte, "Local1=Add(Local0,8); o(Local1,", "2, 5, 6, 15"},
    {&TSMBusCfg::ByteSetByte, "Local1=Add(Local0,4); o(Local1,", "8, 10, 11"},
    {&TSMBusCfg::ByteSetByte, "Local1=Add(Local0,6); o(Local1,", "16"},
    {&TSMBusCfg::GetCounter, "Local1=Add(Local0,5); i(Local1)", "3, 4, 7, 12-14, 18, 19, 22-29"},
    {&TSMBusCfg::GetCounter, "Local1=Add(Local0,5); i(Local1,", "1, 9, 17, 20, 21"},
    {&TSMBusCfg::GetCounter, "Local1=Add(Local0,7); i(Local1)", "2, 5, 6, 15"},
    {&TSMBusCfg::GetCounter, "Local1=Add(Local0,0x24); i(Local1)", "8, 10, 11"},
    {&TSMBusCfg::GetCounter, "Local1=Add(Local0,6); i(Local1,", "16"},
    {&TSMBusCfg::StartByteReadCmd, "Local1=Add(Local0,2); o(Local1,0x48)", "1, 4, 7, 9, 14, 17-29"},
    {&TSMBusCfg::StartByteReadCmd, "Local1=Add(Local0,3); o(Local1,0x12)", "2, 5, 6, 15"},
    {&TSMBusCfg::StartByteReadCmd, "Local1=Add(Local0,2); o(Local1,0x50)", "3, 12, 13"},
    {&TSMBusCfg::StartByteReadCmd, "o(Local0,0x7)", "8, 10, 11"},
    {&TSMBusCfg::StartByteReadCmd, "o(Local0,0x12)", "16"},
    {&TSMBusCfg::StartByteWriteCmd, "Local1=Add(Local0,2); o(Local1,0x48)", "1, 4, 7, 9, 14, 17-29"},
    {&TSMBusCfg::StartByteWriteCmd, "Local1=Add(Local0,3); o(Local1,0x12)", "2, 5, 6, 15"},
    {&TSMBusCfg::StartByteWriteCmd, "Local1=Add(Local0,2); o(Local1,0x50)", "3, 12, 13"},
    {&TSMBusCfg::StartByteWriteCmd, "o(Local0,0x6)", "8, 10, 11"},
    {&TSMBusCfg::StartByteWriteCmd, "o(Local0,0x12)", "16"},
    {&TSMBusCfg::WaitByteCmd, "Delay 10; Wait{2,0x8000,Local1=i(Local0); BkIf1(And(Local1,4)); And(Local1,2)}", "1, 7, 9, 17, 19-29"},
    {&TSMBusCfg::WaitByteCmd, "Delay 10; Wait{2,0x8000,Local1=i(Local0); BkIf1(And(Local1,0x04)); And(Local1,2)}", "3, 4, 12, 13, 18"},
    {&TSMBusCfg::WaitByteCmd, "Delay 10; Wait{8,0x8000,Local1=i(Local0); BkIf1(And(Local1,2)); And(Local1,8)}", "2, 5, 6, 15"},
    {&TSMBusCfg::WaitByteCmd, "Local1=Add(Local0,1);Wait{0x80,0x8000,Local2=i(Local1);BkIf0(Sub(Local2,0x80);Local2=4;Local2=}", "8, 10"},
    {&TSMBusCfg::WaitByteCmd, "Delay 10;Local1=Add(Local0,1);Wait{0x80,0x8000,Local2=i(Local1);BkIf0(Sub(Local2,0x80);Local2=4;Local2=}", "11"},
    {&TSMBusCfg::WaitByteCmd, "Delay 10;Wait{2,0x8000,Local1=i(Local0);BkIf1(And(Local1,4)); And(Local1,2)}", "14"},
    {&TSMBusCfg::WaitByteCmd, "Delay 10; Local1=Add(Local0,1); Wait{1,0x8000,Local2=i(Local1); BkIf1(And(Local2,0x6)); And(Local2,0x9)}", "16"},
    {&TSMBusCfg::ByteGetByte, "Local1=Add(Local0,5); i(Local1)", "1, 3, 4, 7, 9, 12-14, 17-29"},
    {&TSMBusCfg::ByteGetByte, "Local1=Add(Local0,8); i(Local1)", "2, 5, 6"},
    {&TSMBusCfg::ByteGetByte, "Local1=Add(Local0,4); i(Local1)", "8, 10, 11"},
    {&TSMBusCfg::ByteGetByte, "Local1=Add(Local0,0x10); i(Local1)", "15"},
    {&TSMBusCfg::ByteGetByte, "Local1=Add(Local0,6); i(Local1)", "16"},
    {&TSMBusCfg::StartBlockReadCmd, "Local1=Add(Local0,2); o(Local1,0x54)", "1, 4, 7, 9, 14, 17-29"},
    {&TSMBusCfg::StartBlockReadCmd, "Local1=Add(Local0,3); o(Local1,0x15)", "2, 5, 15"},
    {&TSMBusCfg::StartBlockReadCmd, "Local1=Add(Local0,2); o(Local1,0x68)", "3, 12, 13"},
    {&TSMBusCfg::StartBlockReadCmd, "o(Local0,0xB)", "8, 10, 11"},
    {&TSMBusCfg::StartBlockReadCmd, "Local1=Add(Local0,3); o(Local1,0x55)", "6"},
    {&TSMBusCfg::StartBlockReadCmd, "o(Local0,0x15)", "16"},
    {&TSMBusCfg::StartBlockWriteCmd, "Local1=Add(Local0,2); o(Local1,0x54)", "1, 4, 7, 9, 14, 17-29"},
    {&TSMBusCfg::StartBlockWriteCmd, "Local1=Add(Local0,3); o(Local1,0x15)", "2, 5, 15"},
    {&TSMBusCfg::StartBlockWriteCmd, "Local1=Add(Local0,2); o(Local1,0x68)", "3, 12, 13"},
    {&TSMBusCfg::StartBlockWriteCmd, "o(Local0,0xA)", "8, 10, 11"},
    {&TSMBusCfg::StartBlockWriteCmd, "Local1=Add(Local0,3); o(Local1,0x55)", "6"},
    {&TSMBusCfg::StartBlockWriteCmd, "o(Local0,0x15)", "16"},
    {&TSMBusCfg::WaitBlockCmd, "Delay 10; Wait{2,0x8000,Local1=i(Local0); BkIf1(And(Local1,4)); And(Local1,2)}", "17, 20, 21, 23-29"},
    {&TSMBusCfg::WaitBlockCmd, "Delay 100; Wait{0x80,0x8000,Local1=i(Local0); BkIf1(And(Local1,0x04)); And(Local1,0x80)}", "3, 12, 13"},
    {&TSMBusCfg::WaitBlockCmd, "Delay 200; Wait{0x80,0x8000,Local1=i(Local0); BkIf1(And(Local1,4)); And(Local1,0x80)}", "1, 19"},
    {&TSMBusCfg::WaitBlockCmd, "Delay 100; Wait{0x10,0x8000,Local1=i(Local0); BkIf1(And(Local1,2)); And(Local1,0x10)}", "2, 5"},
    {&TSMBusCfg::WaitBlockCmd, "Delay 100; Wait{2,0x8000,Local1=i(Local0); BkIf1(And(Local1,0x04)); And(Local1,2)}", "4, 18"},
    {&TSMBusCfg::WaitBlockCmd, "Local1=Add(Local0,1);Delay 300;Wait{0x80,0x8000,Local2=i(Local1);BkIf0(Sub(Local2,0x80);Local2=4;Local2=}", "8, 10"},
    {&TSMBusCfg::WaitBlockCmd, "Delay 100; Wait{0x10,0x8000,Local1=i(Local0); BkIf1(And(Local1,2)); And(Local1,0x18)}", "6"},
    {&TSMBusCfg::WaitBlockCmd, "Delay 300; Wait{0x2,0x8000,Local1=i(Local0); BkIf1(And(Local1,4)); And(Local1,0x2)}", "7"},
    {&TSMBusCfg::WaitBlockCmd, "Delay 10; Wait{0x80,0x8000,Local1=i(Local0); BkIf1(And(Local1,4)); And(Local1,0x80)}", "9"},
    {&TSMBusCfg::WaitBlockCmd, "Local1=Add(Local0,1);Delay 100;Wait{0x80,0x8000,Local2=i(Local1);BkIf0(Sub(Local2,0x80);Local2=4;Local2=}", "11"},
    {&TSMBusCfg::WaitBlockCmd, "Delay 300; Wait{2,0x8000,Local1=i(Local0); BkIf1(And(Local1,4)); And(Local1,2)}", "14"},
    {&TSMBusCfg::WaitBlockCmd, "Delay 100; Wait{8,0x8000,Local1=i(Local0); BkIf1(And(Local1,2)); And(Local1,8)}", "15"},
    {&TSMBusCfg::WaitBlockCmd, "Delay 200; Local1=Add(Local0,1); Wait{1,0x8000,Local2=i(Local1); BkIf1(And(Local2,0x6)); And(Local2,0x9)}", "16"},
    {&TSMBusCfg::WaitBlockCmd, "Delay 10; Wait{0x2,0x8000,Local1=i(Local0); BkIf1(And(Local1,4)); And(Local1,0x2)}", "22"},
    {&TSMBusCfg::BlockOffset, "Local1=Add(Local0,2); i(Local1); Local9=7", "4, 7, 14, 17, 18, 20-29"},
    {&TSMBusCfg::BlockOffset, "Local9=7", "1, 3, 9, 12, 13, 19"},
    {&TSMBusCfg::BlockOffset, "Local9=8", "2, 5, 6"},
    {&TSMBusCfg::BlockOffset, "Local9=4", "8, 10, 11"},
    {&TSMBusCfg::BlockOffset, "Local9=0x10", "15"},
    {&TSMBusCfg::BlockOffset, "Local9=0x20", "16"},
    {&TSMBusCfg::BlockSetByte, "Local1=Add(Local0,Local9); o(Local1,", "1-29"},
    {&TSMBusCfg::BlockGetByte, "Local1=Add(Local0,Local9); i(Local1)", "1-29"},
    {&TSMBusCfg::BlockNextCmd, "", "4, 7, 8, 10, 11, 14-18, 20-29"},
    {&TSMBusCfg::BlockNextCmd, "o(Local0,0xff); Wait{0x80,0x8000,Local1=i(Local0); BkIf1(And(Local1,4)); BkIf0(And(Local1,1)); And(Local1,0x80)}", "1, 9, 19"},
    {&TSMBusCfg::BlockNextCmd, "o(Local0,0xff); Wait{0x80,0x8000,Local1=i(Local0); BkIf1(And(Local1,0x04)); BkIf1(And(Local1,0x02)); And(Local1,0x80)}", "3, 12, 13"},
    {&TSMBusCfg::BlockNextCmd, "o(Local0,0xff); Wait{8,0x8000,Local1=i(Local0); BkIf1(And(Local1,0x1a)); And(Local1,8)}", "2, 5"},
    {&TSMBusCfg::BlockNextCmd, "o(Local0,0xff); Wait{8,0x8000,Local1=i(Local0); BkIf1(And(Local1,2)); And(Local1,0x18)}", "6"},
    {&TSMBusCfg::BlockNextOffset, "", "1, 3, 4, 7, 9, 12-14, 17-29"},
    {&TSMBusCfg::BlockNextOffset, "Local9=Add(Local9,1)", "2, 5, 8, 10, 11, 15, 16"},
    {&TSMBusCfg::BlockNextOffset, "Local9=Add(Local9,1); BkIf1(Sub(Local9, 0x10)); Local9=0x15", "6"},
};

// Build order of the controller recipes; position i holds build number i + 1, which Resolve relies
// on. Entry 16's comment explains why its error mask is 0xE. Detection order is set by the name
// ordering of the table, not by this order.
const Recipe kRecipes[] = {
    {1, "Intel ICHx", 1, 4,
     "Local0=Rpci32(0,0x1f,0,0); Local0=And(Local0,0xff00ffff); bkif0(Sub(Local0,0x24008086)); Sub(Local0,0x26008086)",
     "Local6=Rpci16(0,0x1f,0,0x40); Local6=And(Local6,0xFFF0); Local6=Add(Local6,0x69); Local7=i(Local6); o(Local6,8); Local6=Add(Local6,1); Local8=i(Local6); o(Local6,8); LocalA=Rpci(0,0x1f,0,0xf2); Local0=And(LocalA,0xf7); Wpci(0,0x1f,0,0xf2,Local0); LocalB=Rpci(0,0x1f,3,4); LocalC=Rpci16(0,0x1f,3,0x20); LocalD=Rpci(0,0x1f,3,0x40); Wpci(0,0x1f,3,0x40,1); Wpci(0,0x1f,3,4,1); BkIf1(And(LocalC,0xFFF0)); Wpci16(0,0x1f,3,0x20,0xc00)",
     "Local0=Rpci16(0,0x1f,3,0x20); Local0=And(Local0,0xfff0); Local1=Add(Local0,0xD); Local5=i(Local1); o(Local1,0)",
     "",
     "Local1=Add(Local0,0xD); o(Local1,Local5); Wpci(0,0x1f,3,0x40,LocalD); Wpci16(0,0x1f,3,0x20,LocalC); Wpci(0,0x1f,3,4,LocalB); Wpci(0,0x1f,0,0xf2,LocalA); Local6=Rpci16(0,0x1f,0,0x40); Local6=And(Local6,0xFFF0); Local6=Add(Local6,0x69); o(Local6,Local7); Local6=Add(Local6,1); o(Local6,Local8)"},
    {2, "SiS 962/963", 8, 2,
     "Local0=Rpci32(0,2,0,0); Sub(Local0,0x00081039)",
     "LocalA=Rpci(0,2,0,0x77); Local0=And(LocalA,0xef); Wpci(0,2,0,0x77,Local0); LocalB=Rpci(0,2,1,4); LocalC=Rpci16(0,2,1,0x20); LocalD=Rpci(0,2,1,0x40); Wpci(0,2,1,0x40,1); Wpci16(0,2,1,0x20,0xc00); Wpci(0,2,1,4,1)",
     "Local0=Rpci16(0,2,1,0x20); Local0=And(Local0,0xfff0)",
     "",
     "Wpci(0,2,1,0x40,LocalD); Wpci16(0,2,1,0x20,LocalC); Wpci(0,2,1,4,LocalB); Wpci(0,2,0,0x77,LocalA)"},
    {3, "ULI M1563", 1, 4,
     "LocalF=Fpci(0x156310b9); Local0=Xor(LocalF,0xFFFF); Cmz(Local0)",
     "LocalA=eRpci16(LocalF,0x80); BkIf1(And(LocalA,0xFFF0)); eWpci16(LocalF,0x80,0xc03);",
     "Local0=eRpci16(LocalF,0x80); Local0=And(Local0,0xfff0)",
     "",
     "eWpci16(LocalF,0x80,LocalA);"},
    {4, "VIA 8235/8237/8237A/8251", 32, 4,
     "Local0=Rpci32(0,17,0,0); Local0=And(Local0,0xF000FFFF); Sub(Local0,0x30001106)",
     "LocalA=Rpci(0,17,0,0xd2); LocalB=Rpci16(0,17,0,0xd0); BkIf1(And(LocalA,1); Local0=Or(LocalA,1); Wpci(0,17,0,0xd2,Local0); Wpci16(0,17,0,0xd0,0xc00)",
     "Local0=Rpci16(0,17,0,0xd0); Local0=and(Local0,0xfff0)",
     "",
     "Wpci16(0,17,0,0xd0,LocalB); Wpci(0,17,0,0xd2,LocalA)"},
    {5, "SiS 964", 8, 2,
     "Local0=Rpci32(0,2,0,0); Sub(Local0,0x09641039)",
     "LocalA=Rpci(0,2,0,76h); LocalB=Or(LocalA,3); Wpci(0,2,0,76h,LocalB)",
     "Local0=Rpci16(0,2,0,0x74); Local0=Add(Local0,0xe0)",
     "",
     "Wpci(0,2,0,76h,LocalA)"},
    {6, "SiS 965/966", 32, 2,
     "Local0=Rpci32(0,2,0,0); BkIf0(Sub(Local0,0x09651039)); Sub(Local0,0x09661039)",
     SameAs(5),
     "Local0=Rpci16(0,2,0,0x74); Local0=Add(Local0,0xd0)",
     "",
     SameAs(5)},
    {7, "ATI SB400/SB600/SB700/SB800/Hudson", 32, 4,
     "Local0=Rpci32(0,20,0,0); BkIf0(Sub(Local0,0x43721002)); BkIf0(Sub(Local0,0x780B1022));Sub(Local0,0x43851002)",
     "",
     "Local0=Rpci16(0,20,0,0x90); Local0=And(Local0,0xFFF0); BkIf1(Sub(Local0,0)); Local0=R32(0xFED8032C); Local0=And(Local0,0xFFF0); Local1=Rpci32(0,0,0,0); BkIf1(Sub(Local1,0x15661022)); Local0=R16(0xFED80300); Local0=And(Local0,0xFF00)",
     "",
     ""},
    {8, "nVidia MCP2", 32, 4,
     "Local0=Rpci32(0,1,1,0); Sub(Local0,0x008410DE)",
     "",
     "Local0=Rpci16(0,1,1,0x50); Local0=And(Local0,0xFFF0)",
     "",
     ""},
    {9, "Intel ICH7/ICH8/ICH9/ICH10", 1, 4,
     "Local0=Rpci32(0,0x1f,0,0); Local0=And(Local0,0xff00ffff); bkif0(Sub(Local0,0x27008086)); bkif0(Sub(Local0,0x28008086)); bkif0(Sub(Local0,0x29008086)); Sub(Local0,0x3A008086)",
     "Local6=Rpci16(0,0x1f,0,0x40); Local6=And(Local6,0xFFF0); Local6=Add(Local6,0x69); Local7=i(Local6); o(Local6,8); Local6=Add(Local6,1); Local8=i(Local6); o(Local6,8); LocalA=Rpci32(0,0x1f,0,0xf0); LocalA=And(LocalA,0xFFFFC000); LocalA=Add(LocalA,0x3418); LocalE=R32(LocalA); Local0=And(LocalE,0xFFFFFFF7); W32(LocalA,Local0); LocalB=Rpci(0,0x1f,3,4); LocalC=Rpci16(0,0x1f,3,0x20); LocalD=Rpci(0,0x1f,3,0x40); Wpci(0,0x1f,3,0x40,1); Wpci(0,0x1f,3,4,1); BkIf1(And(LocalC,0xFFF0)); Wpci16(0,0x1f,3,0x20,0xc00)",
     SameAs(1),
     "",
     "Local1=Add(Local0,0xD); o(Local1,Local5); Wpci(0,0x1f,3,0x40,LocalD); Wpci16(0,0x1f,3,0x20,LocalC); Wpci(0,0x1f,3,4,LocalB); W32(LocalA,LocalE); Local6=Rpci16(0,0x1f,0,0x40); Local6=And(Local6,0xFFF0); Local6=Add(Local6,0x69); o(Local6,Local7); Local6=Add(Local6,1); o(Local6,Local8)"},
    {10, "nVidia nForce3/CK804", 32, 4,
     "Local0=Rpci32(0,1,1,0); BkIf0(Sub(Local0,0x00E410DE)); Sub(Local0,0x005210DE)",
     "",
     SameAs(8),
     "Local0=Rpci16(0,1,1,0x54); Local0=And(Local0,0xFFF0)",
     ""},
    {11, "nVidia MCPxx", 32, 4,
     "LocalF=FpciClass(0x0C0500); Local0=Xor(LocalF,0xFFFF); BkIf1(Cmz(Local0)); Local0=eRpci16(LocalF,0); Sub(Local0,0x10DE)",
     "",
     "Local0=eRpci16(LocalF,0x20); Local0=And(Local0,0xFFF0)",
     "Local0=eRpci16(LocalF,0x24); Local0=And(Local0,0xFFF0)",
     ""},
    {12, "ULI M1573", 1, 4,
     "LocalF=Fpci(0x157310b9); Local0=Xor(LocalF,0xFFFF); Cmz(Local0)",
     SameAs(3),
     SameAs(3),
     "",
     SameAs(3)},
    {13, "ULI M1575", 1, 4,
     "LocalF=Fpci(0x157510b9); Local0=Xor(LocalF,0xFFFF); Cmz(Local0)",
     SameAs(3),
     SameAs(3),
     "",
     SameAs(3)},
    {14, "ServerWorks OSB4/CSB5", 32, 4,
     "Local0=Rpci32(0,0xF,0,0); Local0=And(Local0,0xFF00FFFF); Sub(Local0,0x02001166)",
     "LocalF=Rpci(0,0xF,0,0xD2); Local0=Or(LocalF,1); Wpci(0,0xF,0,0xD2,Local0); Local0=Rpci16(0,0xF,0,0x90); BkIf1(And(Local0,0xFFF0)); Wpci16(0,0xF,0,0x90,0xC00)",
     "Local0=Rpci16(0,0xF,0,0x90); Local0=And(Local0,0xFFF0)",
     "",
     "Wpci(0,0xF,0,0xD2,LocalF)"},
    {15, "SiS 968", 32, 2,
     "Local0=Rpci32(0,2,0,0); Sub(Local0,0x09681039)",
     "LocalA=Rpci(0,2,0,0x9A); LocalB=Or(LocalA,3); Wpci(0,2,0,0x9A,LocalB)",
     "Local0=Rpci16(0,2,0,0x9A); Local0=And(Local0,0xFF00)",
     "",
     "Wpci(0,2,0,0x9A,LocalA)"},
    // Its waits break with 2, 4 or 6 (the status AND 6): those bits must fail the transaction, so 6
    // joins the 8 it had.
    {16, "Intel SCH", 32, 0xE,
     "Local0=Rpci32(0,0x1f,0,0); Sub(Local0,0x81198086)",
     "Local6=Rpci32(0,0x1f,0,0x40); BkIf1(And(Local6,0xFFC0)); Wpci32(0,0x1f,0,0x40,0x80000C00)",
     "Local0=Rpci16(0,0x1f,0,0x40); Local0=And(Local0,0xFFC0)",
     "",
     "Wpci32(0,0x1f,0,0x40,Local6)"},
    {17, "Intel PCH/P67/Z77/Z87", 32, 4,
     "Local0=Rpci32(0,0x1f,3,0); Local0=And(Local0,0xff00ffff); bkif0(Sub(Local0,0x3B008086));bkif0(Sub(Local0,0x1C008086));bkif0(sub(Local0, 0x1D008086));bkif0(sub(Local0, 0x1E008086));bkif0(sub(Local0, 0x8C008086));bkif0(sub(Local0, 0x0F008086));bkif0(sub(Local0, 0x8D008086));bkif0(sub(Local0, 0x0F008086));bkif0(sub(Local0, 0x22008086))",
     "Local6=Rpci(0,0x1f,3,0x40); Local7=And(Local6,0xF0); Local7=Or(Local7,1); Wpci(0,0x1f,3,0x40,Local7)",
     "Local0=Rpci16(0,0x1f,3,0x20); Local0=And(Local0,0xfff0); Local1=Add(Local0,0xD); Local5=i(Local1); o(Local1,2)",
     "",
     "Local1=Add(Local0,0xD); o(Local1,Local5); Wpci(0,0x1f,3,0x40,Local6)"},
    {18, "VIA VX900", 32, 4,
     "Local0=Rpci32(0,17,0,0); Local0=And(Local0,0xF000FFFF); Sub(Local0,0x80001106)",
     SameAs(4),
     SameAs(4),
     "",
     SameAs(4)},
    {19, "Intel Avoton PCH", 1, 4,
     "Local0=Rpci32(0,0x1f,0,0); Local0=And(Local0,0xff00ffff); bkif0(Sub(Local0,0x24008086)); Sub(Local0,0x1F008086)",
     SameAs(1),
     SameAs(1),
     "",
     SameAs(1)},
    {20, "Intel Skylake PCH", 32, 4,
     "Local0=Rpci32(0,0x1f,4,0); Local0=And(Local0,0xff00ffff); bkif0(Sub(Local0,0xA1008086));",
     "Local6=Rpci(0,0x1f,4,0x40); Local7=And(Local6,0xF0); Local7=Or(Local7,1); Wpci(0,0x1f,4,0x40,Local7)",
     "Local0=Rpci16(0,0x1f,4,0x20); Local0=And(Local0,0xfff0); Local1=Add(Local0,0xD); Local5=i(Local1); o(Local1,2)",
     "",
     "Local1=Add(Local0,0xD); o(Local1,Local5); Wpci(0,0x1f,4,0x40,Local6)"},
    {21, "Intel Braswell PCH", 32, 4,
     "Local0=Rpci32(0,0x1f,3,0); Local0=And(Local0,0xff00ffff); bkif0(Sub(Local0,0x22008086));",
     SameAs(17),
     SameAs(17),
     "",
     SameAs(17)},
    {22, "AMD Promontory", 32, 4,
     "Local0=Rpci32(0,20,0,0); BkIf0(Sub(Local0,0x790B1022));",
     "",
     "Local0=R16(0xFED80300); Local0=And(Local0,0xFF00)",
     "Local0=R16(0xFED80300); Local0=And(Local0,0xFF20)",
     ""},
    {23, "Intel Kaby lake", 32, 4,
     "Local0=Rpci32(0,0x1f,4,0); Local0=And(Local0,0xff00ffff); bkif0(Sub(Local0,0xA2008086)); bkif0(Sub(Local0,0x9D008086));",
     SameAs(20),
     SameAs(20),
     "",
     SameAs(20)},
    {24, "Intel Cannon Lake", 32, 4,
     "Local0=Rpci32(0,0x1f,4,0); Local0=And(Local0,0xff00ffff); bkif0(Sub(Local0,0xA3008086));",
     SameAs(20),
     SameAs(20),
     "",
     SameAs(20)},
    {25, "Intel Gemini Lake", 32, 4,
     "Local0=Rpci32(0,0x1f,1,0); Local0=And(Local0,0xff00ffff); bkif0(Sub(Local0,0x31008086))",
     "Local6=Rpci(0,0x1f,1,0x40); Local7=And(Local6,0xF0); Local7=Or(Local7,1); Wpci(0,0x1f,1,0x40,Local7)",
     "Local0=Rpci16(0,0x1f,1,0x20); Local0=And(Local0,0xfff0); Local1=Add(Local0,0xD); Local5=i(Local1); o(Local1,2)",
     "",
     "Local1=Add(Local0,0xD); o(Local1,Local5); Wpci(0,0x1f,1,0x40,Local6)"},
    {26, "Denverton", 32, 4,
     "Local0=Rpci32(0,0x1f,4,0); Local0=And(Local0,0xff00ffff); bkif0(Sub(Local0,0x19008086));",
     SameAs(20),
     SameAs(20),
     "",
     SameAs(20)},
    {27, "Intel Apollo Lake", 32, 4,
     "Local0=Rpci32(0,0x1f,1,0); Local0=And(Local0,0xff00ffff); bkif0(Sub(Local0,0x5A008086))",
     SameAs(25),
     SameAs(25),
     "",
     SameAs(25)},
    {28, "Intel Comet Lake", 32, 4,
     "Local0=Rpci32(0,0x1f,4,0); Local0=And(Local0,0xff00ffff); bkif0(Sub(Local0,0x06008086));",
     SameAs(20),
     SameAs(20),
     "",
     SameAs(20)},
    {29, "Intel Rocket Lake", 32, 4,
     "Local0=Rpci32(0,0x1f,4,0); Local0=And(Local0,0xff00ffff); bkif0(Sub(Local0,0x43008086));",
     SameAs(20),
     SameAs(20),
     "",
     SameAs(20)},
};

// The five entries that mask with 0xFF00FFFF clear bits 16 to 23 before the subtraction, so every
// device ID sharing the remaining bits matches. The "Skylake - X" entry masks with 0xFFFFFFFF, so
// it needs an exact match of the whole dword.
const DimmRecipe kDimmRecipes[] = {
    {"Ivy Bridge", "Local0=Rpci32(0,0,0,0); Local0=And(Local0,0xFF00FFFF); Sub(Local0,0x3C008086)"},
    {"Ivy Bridge - E", "Local0=Rpci32(0,0,0,0); Local0=And(Local0,0xFF00FFFF); Sub(Local0,0x0E008086)"},
    {"Haswell - E", "Local0=Rpci32(0,0,0,0); Local0=And(Local0,0xFF00FFFF); Sub(Local0,0x2F008086)"},
    {"Broadwell - E", "Local0=Rpci32(0,0,0,0); Local0=And(Local0,0xFF00FFFF); Sub(Local0,0x6F008086)"},
    {"Skylake - X", "Local0=Rpci32(0,0,0,0); Local0=And(Local0,0xFFFFFFFF); Sub(Local0,0x20208086)"},
    {"Knights Landing/Mill", "Local0=Rpci32(0,0,0,0); Local0=And(Local0,0xFF00FFFF); Sub(Local0,0x78008086)"},
};

// Calls `take` with every number of a list such as "1, 9, 17, 19-21".
template <typename Take>
void ForEachNumber(std::string_view list, Take take) {
    // Cursor into list, shared by the number lambda and the outer loop; every read goes through
    // it.
    size_t at = 0;
    // Reads a run of decimal digits starting at the cursor and leaves the cursor on the first
    // non-digit. If no digit is there, it returns 0 without moving.
    auto number = [&]() {
        int value = 0;
        while (at < list.size() && list[at] >= '0' && list[at] <= '9') value = value * 10 + (list[at++] - '0');
        return value;
    };
    while (at < list.size()) {
        while (at < list.size() && (list[at] == ' ' || list[at] == ',')) ++at;
        // Stops once only separators remain; without this, a trailing ", " would hand 0 to take.
        if (at == list.size()) break;
        // A lone number is treated as a range with first equal to last, so the loop below handles
        // both forms.
        int first = number();
        int last = first;
        // A '-' right after the first number begins a range; blanks before the '-' are not
        // allowed, because the check looks only at the character straight after the digits.
        if (at < list.size() && list[at] == '-') {
            ++at;
            // With "12-14", first is 12 and the cursor passes the '-' and reads 14 as last.
            last = number();
        }
        // Calls take once for each value from first to last inclusive: "12-14" gives 12, 13 and
        // 14. A range written downward, such as "5-3", gives nothing.
        for (int n = first; n <= last; ++n) take(n);
    }
}

// Picks one of Recipe's five Text members through the member pointer, so one function serves
// detect, initSmBus, getBase, getBase2 and restoreSmBus alike.
std::string Resolve(Text Recipe::*field, const Recipe& recipe) {
    const Text& text = recipe.*field;
    // An own text ends the search; the literal is copied into the returned string.
    if (text.sameAs == 0) return text.text;
    // Follows the link to the same field of the named recipe and recurses, so chains of SameAs
    // would also resolve. For example, recipe 12's initSmBus is SameAs(3), which reads kRecipes[2]
    // (build number 3) and gets its own literal.
    return Resolve(field, kRecipes[text.sameAs - 1]);
}

}  // namespace

// Returns one TSMBusCfg per kRecipes entry, in table order, so the result has 29 recipes.
std::vector<TSMBusCfg> BuiltInSmBusCfgs() {
    std::vector<TSMBusCfg> cfgs;
    for (const Recipe& recipe : kRecipes) {
        // Default construction sets every field to its reset value: StatusOk 0, RetryCode 0, empty
        // GetBase3 and GetBase4, DimmSlotNum 8, and the slot addresses 0xA0 to 0xAE. The steps
        // below overwrite only the fields each recipe defines.
        TSMBusCfg cfg;
        cfg.Name = recipe.name;
        cfg.BlockCount = recipe.blockCount;
        cfg.SmBusError = recipe.smBusError;
        // Each of the five per-recipe scripts is resolved separately, so a recipe can borrow one
        // field from one recipe and another field from another.
        cfg.Detect = Resolve(&Recipe::detect, recipe);
        cfg.InitSmBus = Resolve(&Recipe::initSmBus, recipe);
        cfg.GetBase = Resolve(&Recipe::getBase, recipe);
        cfg.GetBase2 = Resolve(&Recipe::getBase2, recipe);
        cfg.RestoreSmBus = Resolve(&Recipe::restoreSmBus, recipe);
        // Every shared row is checked for every recipe; a row applies when its list names this
        // recipe's build number. For recipe 16, for example, this sets the ClearStatus row listed
        // as "16". Rows are applied in table order, so a later matching row for the same field
        // would overwrite an earlier one.
        for (const SharedScript& shared : kSharedScripts)
            ForEachNumber(shared.recipes, [&](int n) {
                // Compares against the recipe's build number, not its index, so the lists stay
                // correct as long as the numbers in kRecipes do.
                if (n == recipe.number) cfg.*shared.field = shared.text;
            });
        // The finished record is moved into the result rather than copied, since it holds many
        // strings.
        cfgs.push_back(std::move(cfg));
    }
    return cfgs;
}

// Returns one TSMBusCfg per kDimmRecipes entry, in table order. Each has only Name and Detect set;
// its scripts stay empty, its BlockCount is 0, and its slot count and addresses keep their reset
// values.
std::vector<TSMBusCfg> BuiltInDimmCfgs() {
    std::vector<TSMBusCfg> cfgs;
    for (const DimmRecipe& recipe : kDimmRecipes) {
        TSMBusCfg cfg;
        cfg.Name = recipe.name;
        // The detect text is copied as written; no SameAs links exist for memory-controller
        // recipes.
        cfg.Detect = recipe.detect;
        cfgs.push_back(std::move(cfg));
    }
    return cfgs;
}
