// What the fuzzers share. Each runs as a host would, with a log and the storage paths, in a temporary root.
// It takes libFuzzer's arguments, and with --seeds=FOLDER it first writes its seeds into that folder.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace zp::fuzz {

using Seeds = std::vector<std::string>;

// One way for outside bytes to come in.
struct Entrance {
    void (*feed)(std::string_view input);
    // Sound inputs, from which the fuzzer starts.
    Seeds (*seeds)();
};

// Every fuzzer defines this. The first byte of an input chooses the entrance, which is fed the rest.
std::vector<Entrance> Entrances();

// Aborts unless `holds`, and libFuzzer keeps the input.
void Expect(bool holds, const char* invariant);

// An input of several fields has a NUL after each but the last. TakeField takes one off the front.
std::string Fields(std::initializer_list<std::string> fields);
std::string TakeField(std::string_view& input);

// 0 if there is none left.
uint8_t TakeByte(std::string_view& input);

// As test::WriteFile, for a file that every run replaces. Returns `path`.
std::string WriteInput(const std::string& path, std::string_view contents);

inline const uint8_t* BytesOf(std::string_view text) {
    return reinterpret_cast<const uint8_t*>(text.data());
}

}  // namespace zp::fuzz
