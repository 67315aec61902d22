/*
 * Supplies a fixed table of shipped images and builds each one's bytes through MakeIspImage, so a
 * file's contents follow from its table entry alone.
 */
#include "sim/isp/Ispimages.h"

#include <fstream>

#include "sim/isp/Ispchip.h"

namespace sim {

const std::vector<ShippedIspImage>& ShippedIspImages() {
    // Board controller (device id 0x00012F20) and graphics-card controller
    // (0x00D48750): application, boot loader, updater, data flash.
    static const std::vector<ShippedIspImage> images = {
        {"TalvMB_AP.bin", 0x0C00, 0x00010100, 0x20210601, 0, 11},
        {"TalvMB_LD.bin", 0x0400, 0x00000200, 0x20210601, 0, 12},
        {"TalvMB_ISP.bin", 0x0600, 0x00000001, 0x20210601, kIspUpdaterFeature, 13},
        {"TalvMB_DATA.bin", 0x0200, 0x00000001, 0x20210601, 0, 14},
        {"TalvVGA_AP.bin", 0x0C00, 0x00000103, 0x20210701, 0, 21},
        {"TalvVGA_LD.bin", 0x0400, 0x00000200, 0x20210701, 0, 22},
        {"TalvVGA_ISP.bin", 0x0600, 0x00000001, 0x20210701, kIspUpdaterFeature, 23},
        {"TalvVGA_DATA.bin", 0x0200, 0x00000001, 0x20210701, 0, 24},
    };
    return images;
}

std::vector<uint8_t> BuildShippedImage(const ShippedIspImage& image) {
    return MakeIspImage(image.size, image.version, image.date, image.feature, image.seed);
}

bool WriteShippedImages(const std::string& folder, std::string* problem) {
    for (const ShippedIspImage& image : ShippedIspImages()) {
        const std::string path = folder + "/" + image.file;
        const std::vector<uint8_t> bytes = BuildShippedImage(image);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // A stream that failed to open also fails here, so one check covers both; the loop stops
        // at the first failure and leaves files already written in place.
        if (!out.flush()) {
            *problem = "cannot write " + path;
            return false;
        }
    }
    return true;
}

}  // namespace sim
