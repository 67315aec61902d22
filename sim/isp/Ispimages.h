#pragma once
// The firmware images the program root's TALVISP folder ships for the
// simulated boot loaders: each names itself (version, date, feature word, see
// Ispchip.h), so the simulated chip reports what was written when it runs.
// The update table "UpdateFW.ini" carries their versions and byte sums; the
// build writes them with talv_ispimages.
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct ShippedIspImage {
    const char* file;
    uint32_t size;
    uint32_t version;
    uint32_t date;
    uint32_t feature;
    uint8_t seed;
};

const std::vector<ShippedIspImage>& ShippedIspImages();
std::vector<uint8_t> BuildShippedImage(const ShippedIspImage& image);
// Writes every image into `folder`; false when one could not be written.
bool WriteShippedImages(const std::string& folder, std::string* problem);

}  // namespace sim
