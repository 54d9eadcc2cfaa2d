// The user-id cases, in one table for every suite that judges user ids: the
// module's parser (unit tests), the same texts through
// nativeSendActivityInvite (unit tests over the fake JNIEnv), the reference
// oracle (its own test), and the fuzz seeds, which write_user_id_seeds writes
// from this table at build time.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvel::reference {

struct UserIdCase {
    std::string_view name; // also the seed's file name
    std::string_view text; // UTF-8 bytes; every row is well-formed UTF-8
    std::optional<uint64_t> id;
};

inline constexpr UserIdCase kUserIdCases[] = {
    {"one", "1", 1},
    {"typical", "80351110224678912", 80351110224678912u},
    {"forty_two", "42", 42},
    {"leading_zeros", "00042", 42},
    {"ten_digits", "1234567890", 1234567890u},
    {"nineteen_digits", "1844674407370955161", 1844674407370955161u},
    {"twenty_digits_one", "00000000000000000001", 1},
    {"two_to_the_63", "09223372036854775808", uint64_t{1} << 63},
    {"max_minus_5", "18446744073709551610", UINT64_MAX - 5},
    {"max", "18446744073709551615", UINT64_MAX},
    {"zero", "0", std::nullopt},
    {"zeros_20", "00000000000000000000", std::nullopt},
    {"max_plus_1", "18446744073709551616", std::nullopt},
    {"twenty_nines", "99999999999999999999", std::nullopt},
    {"twenty_one_digits", "100000000000000000000", std::nullopt},
    {"leading_zeros_21", "000000000000000000001", std::nullopt},
    {"empty", "", std::nullopt},
    {"space_before", " 42", std::nullopt},
    {"space_after", "42 ", std::nullopt},
    {"plus", "+42", std::nullopt},
    {"minus", "-1", std::nullopt},
    {"letter", "4a2", std::nullopt},
    {"hex", "0x1F", std::nullopt},
    {"nul_inside", std::string_view("4\0002", 3), std::nullopt},
    {"nul_after", std::string_view("1\0", 2), std::nullopt},
    {"arabic_indic_digits", "\xD9\xA4\xD9\xA2", std::nullopt},
    {"fullwidth_one", "\xEF\xBC\x91", std::nullopt},
    {"emoji", "\xF0\x9F\x98\x80", std::nullopt},
};

} // namespace quorvel::reference
