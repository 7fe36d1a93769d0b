// A list written beside the old one, to take its place whole: what the
// systems' replacements share. The new list waits under a hidden name,
// ".NAME.mapshuffle-" and 16 random hex digits, the name cut so that the
// whole fits a file name's 255 bytes, until it is renamed over the old file
// or, where no rename can carry it, copied over it. Each system's
// replacement file starts one, and commits or aborts it.
#pragma once

#include "platform/files.hpp"
#include "platform/test_seams.hpp"

#include <string>

namespace platform {

// A fresh hidden name beside `name`, a file name without its folder.
std::string hidden_name(const std::string& name);

// The name of the lock file beside `name` that runs which write it over in
// place share: ".NAME.mapshuffle-lock", cut to fit as a hidden name is.
std::string lock_name(const std::string& name);

// What one try to claim a name came to.
enum class claim_result {
    claimed,  // the name is the run's now
    taken,    // something is there already: another run's, or planted
    failed,   // the folder takes no new name
};

// Names that runs at once, or names another user planted, may take first.
constexpr int name_attempts = 16;

// Claims a free hidden name beside `name` through `claim`, which makes an
// entry under the name it is given and never follows or replaces one that
// is there. False when none could be claimed; the system's error is the
// last try's.
template <class claim_name> bool claim_hidden_name(const std::string& name, std::string& claimed, claim_name claim)
{
    for (int attempt = 0; attempt < name_attempts; ++attempt) {
        std::string candidate = hidden_name(name);
        switch (claim(candidate.c_str())) {
        case claim_result::claimed:
            claimed = candidate;
            return true;
        case claim_result::taken:
            break;
        case claim_result::failed:
            return false;
        }
    }
    return false;
}

// What a copy of the staged list over the old file left there.
enum class copy_result {
    copied,  // the whole new list
    intact,  // the old bytes, as they were
    broken,  // neither: the copy failed part way, and the staged list is kept
};

// Puts the complete new list in the old one's place: renamed over it, or
// copied over it where no rename can carry it. False when the list's place
// does not hold the whole new list; the old list is then as it was, or,
// where a copy broke it, the staged list stays beside it whole.
bool commit_replacement(output_file& out);

// Throws the new list away and leaves the old file as it was.
void abort_replacement(output_file& out);

}  // namespace platform
