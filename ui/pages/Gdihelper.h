#pragma once
// The process-wide start of the drawing the colour wheels do. The main window
// starts it before it builds any page and ends it at its orderly close; a
// wheel drawn while it is not started composes nothing, as its drawing calls
// would fail.
class TGdiHelper {
public:
    // Starts the drawing on the first call (needs the application object); returns the holder.
    static TGdiHelper* GetInstance();
    // Ends the drawing and frees the holder, when there is one.
    static void FreeInstance();
    static bool IsStarted();
    // The start's token: a new one for every start.
    unsigned long Token() const { return token_; }

private:
    explicit TGdiHelper(unsigned long token) : token_(token) {}
    unsigned long token_;
};
