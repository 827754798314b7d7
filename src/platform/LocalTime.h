// Modification times as the program hands them from one file to another.
//
// A time in transit is the MS-DOS packed local date and time: the upper 16 bits
// the date (bits 15-9 year - 1980, 8-5 month, 4-0 day), the lower 16 bits the
// time of day (bits 15-11 hour, 10-5 minute, 4-0 second / 2). It has a two-second
// resolution and covers the local years 1980 to 2107; -1 means "no time". The
// local time is reached with the UTC offset in force at the moment of the
// transfer, and the way back uses that same offset, so a time comes back as
// itself cut down to an even second, also in the hour repeated when summer time
// ends (mktime would have to guess there).
#pragma once

#include <cstdint>
#include <optional>

namespace ossel::platform {

// The offset of local time from UTC in force now, in seconds east of UTC.
[[nodiscard]] long CurrentUtcOffset();

// The packed local value of `seconds` (since the epoch, UTC) seen with
// `utcOffset`, seconds cut down to even; -1 when the local year is outside
// 1980..2107.
[[nodiscard]] std::int32_t PackDosDateTime(std::int64_t seconds, long utcOffset) noexcept;

// The seconds since the epoch of a packed local value seen with `utcOffset`;
// nullopt for -1 and for any value whose fields are no valid date and time.
[[nodiscard]] std::optional<std::int64_t> UnpackDosDateTime(std::int32_t packed,
                                                            long utcOffset) noexcept;

// The time a file whose modification time is `seconds` hands on to another file: its
// packed local value with the offset in force now, unpacked with that same offset;
// nullopt when it has none to give.
[[nodiscard]] std::optional<std::int64_t> HandedOnTime(std::int64_t seconds);

}  // namespace ossel::platform
