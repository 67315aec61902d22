/*
 * Exposes the boot-loader chip as an I2C register device: each Write becomes one 64-byte packet
 * sent to the chip with two-byte fields, and each Read copies from the last reply kept.
 */
#include "sim/isp/I2cloader.h"

#include <algorithm>

namespace sim {

namespace {
constexpr size_t kPacket = 64;
constexpr size_t kFieldWidth = 2;
}  // namespace

IspI2cLoader::IspI2cLoader(std::shared_ptr<IspChip> chip) : chip_(std::move(chip)) {}

bool IspI2cLoader::Write(uint8_t offset, const uint8_t* data, size_t length) {
    std::lock_guard<std::mutex> guard(lock_);
    if (gone_) return false;
    uint8_t packet[kPacket] = {};
    packet[0] = offset;
    // The chip reads the command code with the offset as its low byte and the first data byte as
    // its high byte; data past 63 bytes is dropped.
    std::copy_n(data, std::min(length, kPacket - 1), packet + 1);
    IspAnswer answer = chip_->Handle(packet, kFieldWidth);
    if (answer.disconnect) {
        gone_ = true;
        return false;
    }
    ++requests_;
    if (answer.reply) reply_ = *answer.reply;
    if (answer.changed) Changed();
    return true;
}

bool IspI2cLoader::Read(uint8_t offset, uint8_t* data, size_t length) {
    std::lock_guard<std::mutex> guard(lock_);
    // After a two-byte short reply, any read past it fails, e.g. four bytes at offset 0.
    if (gone_ || offset + length > std::max(reply_.size(), kPacket) ||
        (reply_.size() < kPacket && offset + length > reply_.size()))
        return false;
    for (size_t i = 0; i < length; ++i) data[i] = offset + i < reply_.size() ? reply_[offset + i] : 0;
    return true;
}

void IspI2cLoader::Reconnect() {
    std::lock_guard<std::mutex> guard(lock_);
    gone_ = false;
}

std::string IspI2cLoader::StateText() const { return chip_->SaveState(); }

bool IspI2cLoader::LoadState(const std::string& data) { return chip_->LoadState(data); }

}  // namespace sim
