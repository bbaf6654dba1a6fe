// What a player can do about a failure: one short French line chosen from the failure's text,
// shown beside that text, and whether the window tries again by itself. The one table of
// advice; docs/troubleshooting.md lists it for players and operators.
//
// A failure is matched by the beginning of its text (the fixed messages of the program, some
// followed by a code, a status or a path). Rules are tried in table order, the first match
// wins, so a rule for one code or status stands before the rule for its whole family.
#pragma once

#include <span>
#include <string_view>

namespace valmorine {

enum class FailureKind {
    network,      // the line to the server: not reached, timed out, cut
    server,       // the server answered, but not with the release: down, refusing, misconfigured
    publication,  // the release on the server is being replaced or is incomplete
    busy,         // another patcher works on this installation for a moment
    disk,         // the player's disk is full or cannot be written
    locked,       // another program holds files of the game
    games,        // games of this installation still run
    files,        // the installed files changed or block the update
    cancelled,    // the player stopped the operation
    setup,        // the configuration or the patcher must be changed first
    game,         // the game session or its authorization failed
    other,
};

struct AdviceRule {
    std::string_view prefix;  // the failure text begins with it
    FailureKind kind;
    std::string_view advice;  // UTF-8, with accents, for the window
};

struct FailureAdvice {
    FailureKind kind = FailureKind::other;
    std::string_view advice;
};

// The table, in the order in which it is tried; the last rule (an empty prefix) matches any text.
std::span<const AdviceRule> advice_rules();

FailureAdvice advice_for(std::string_view failure);

// Failures of the network or of the server are tried again by the window; those of the
// player's own files, disk, configuration or action are not.
bool retried_automatically(FailureKind kind);

}  // namespace valmorine
