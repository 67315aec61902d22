#pragma once
// Base of the XML-file-backed stores (settings, theme, board model): owns one
// document, remembers the file it came from, loads and saves it, and holds the
// value forms every store reads and writes:
//  - integer attributes: the leading decimal number of the text;
//  - hexadecimal attributes (colours, firmware versions, mode codes): read as
//    hexadecimal whether or not the text starts with "0x";
//  - colours are written "0x" and two upper-case digits, integers as decimal.
// Files keep their attribute order and byte-order mark, and are written with
// a declaration and four spaces of indentation per level. Saves are atomic.
#include <cstdint>
#include <memory>
#include <string>

#include <pugixml.hpp>

class TTalvXmlBase {
public:
    TTalvXmlBase();
    virtual ~TTalvXmlBase();
    TTalvXmlBase(const TTalvXmlBase&) = delete;
    TTalvXmlBase& operator=(const TTalvXmlBase&) = delete;

    // Loads `path` into the document, replacing its content. A missing,
    // unreadable or malformed file leaves Loaded false and Root null.
    bool LoadFile(const std::string& path);
    bool Reload();
    // Writes the whole document back to Path, through a temporary file beside
    // it that is renamed over it, so the old file stays whole when the write
    // fails. False when nothing is loaded, Path is empty or the write failed
    // (the document in memory keeps its changes).
    bool Save();
    bool IsLoaded() const { return Loaded; }

    // The first element that the absolute element path ("/Root/AutoRun")
    // matches in document order; a null node when none does or nothing is loaded.
    pugi::xml_node Find(const char* path) const;
    static pugi::xml_node Select(pugi::xml_node root, const char* path);
    // The next sibling that is an element, passing over comments and text.
    static pugi::xml_node NextElement(pugi::xml_node node);
    // The first child that is an element.
    static pugi::xml_node FirstChildElement(pugi::xml_node node);

    // Leading decimal number of the attribute; `fallback` when the attribute is
    // absent or its text does not begin with a number.
    static int32_t ReadInt(pugi::xml_node element, const char* name, int32_t fallback);
    // Hexadecimal attribute; `fallback` when the text is not "0x" (added when
    // missing) followed by hexadecimal digits only, or exceeds 32 bits.
    static int32_t ReadHex(pugi::xml_node element, const char* name, int32_t fallback);
    // Attribute text; empty when absent.
    static std::string ReadText(pugi::xml_node element, const char* name);
    // Creates the attribute after the existing ones when absent.
    static void WriteInt(pugi::xml_node element, const char* name, int32_t value);
    static void WriteColour(pugi::xml_node element, const char* name, uint8_t value);

    // The value forms on plain text, shared with the readers above.
    static bool ParseLeadingInt(const char* text, int32_t* value);
    static int32_t ParseHex(const std::string& text, int32_t fallback);
    static std::string ColourText(uint8_t value);

    // `folder` + "/" + `name` for a relative file or folder name read from a
    // file ("\" counts as a separator too). False when the name leaves
    // `folder` (an absolute name, or ".." beyond it).
    static bool JoinInside(const std::string& folder, const std::string& name, std::string* path);
    // A regular file exists at `path` (the stores' test before loading a file or picture).
    static bool IsFile(const std::string& path);

protected:
    std::unique_ptr<pugi::xml_document> Document;
    pugi::xml_node Root;  // the document's first element; null when not loaded
    bool Loaded = false;
    std::string Path;
    bool HadBom = false;  // the loaded file began with a UTF-8 byte-order mark
    // The encoding the file was read in; saves write the same bytes back.
    pugi::xml_encoding Encoding = pugi::encoding_utf8;
};
