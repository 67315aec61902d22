#pragma once
// Base of every hardware object (script interpreter, SMBus access, CPU probe,
// board identity, ACPI and SMBIOS readers): hands each the shared raw-access
// object and the logger. Owns neither.
class TReadWrite;
class TDebugConsole;

class TIoObject {
public:
    // Every derived class passes 0: the main program's sealed driver.
    explicit TIoObject(int plainDriver = 0);
    virtual ~TIoObject();
    TIoObject(const TIoObject&) = delete;
    TIoObject& operator=(const TIoObject&) = delete;

    TReadWrite* GetReadWrite() const { return readWrite_; }
    TDebugConsole* GetDebugConsole() const { return debugConsole_; }

protected:
    TReadWrite* readWrite_;
    TDebugConsole* debugConsole_;
};
