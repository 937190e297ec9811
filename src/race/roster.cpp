// The robot roster: one table of every robot rider, and the shuffle and picks of the race reset.
#include "race/roster.h"

#include <cstdio>
#include <cstring>

#include "platform/core.h"
#include "race/race.h"
#include "sim/world.h"

// Plates, personalities, bikes and skins are the game's own. The skins vary from row to row
// with strides of their own, so riders side by side on a grid seldom look alike.
const robot_rider robot_roster[robot_roster_size] = {
    {"3", "orlen", "crf250(2009)", "@rider_body-red.png", "@rider_head-red.png", "@crf250-night.png",
     "@wheels-silver.png"},
    {"7", "kestle", "cr125", "@rider_body-blue.png", "@rider_head-blue.png", "@cr125-white.png",
     "@wheels-gold.png"},
    {"9", "damsey", "kx250f(2009)", "@rider_body-lime.png", "@rider_head-yellow.png", "@kx250f-night.png",
     "@wheels-blue.png"},
    {"11", "orlen", "rmz250(2009)", "@rider_body-camo.png", "@rider_head-carbon.png", "@rmz250-white.png",
     "@wheels-gold.png"},
    {"12", "kestle", "kx125", "@rider_body-red.png", "@rider_head-blue.png", "@kx125-night.png",
     "@wheels-blue.png"},
    {"14", "orlen", "yz250f(2009)", "@rider_body-blue.png", "@rider_head-yellow.png", "@yz250f-white.png",
     "@wheels-silver.png"},
    {"17", "kestle", "crf250(2008)", "@rider_body-lime.png", "@rider_head-carbon.png", "@crf250-night.png",
     "@wheels-blue.png"},
    {"19", "damsey", "rm125", "@rider_body-camo.png", "@rider_head-red.png", "@rm125-white.png",
     "@wheels-silver.png"},
    {"21", "orlen", "kx250f(2008)", "@rider_body-red.png", "@rider_head-yellow.png", "@kx250f-night.png",
     "@wheels-gold.png"},
    {"23", "kestle", "rmz250(2008)", "@rider_body-blue.png", "@rider_head-carbon.png", "@rmz250-white.png",
     "@wheels-silver.png"},
    {"24", "orlen", "yz125", "@rider_body-lime.png", "@rider_head-red.png", "@yz125-night.png",
     "@wheels-gold.png"},
    {"26", "kestle", "yz250f(2008)", "@rider_body-camo.png", "@rider_head-blue.png", "@yz250f-white.png",
     "@wheels-blue.png"},
    {"28", "damsey", "crf250(2007)", "@rider_body-red.png", "@rider_head-carbon.png", "@crf250-night.png",
     "@wheels-gold.png"},
    {"31", "orlen", "125sx", "@rider_body-blue.png", "@rider_head-red.png", "@125sx-white.png",
     "@wheels-blue.png"},
    {"33", "kestle", "kx250f(2007)", "@rider_body-lime.png", "@rider_head-blue.png", "@kx250f-night.png",
     "@wheels-silver.png"},
    {"35", "orlen", "rmz250(2007)", "@rider_body-camo.png", "@rider_head-yellow.png", "@rmz250-white.png",
     "@wheels-blue.png"},
    {"38", "kestle", "cr125", "@rider_body-red.png", "@rider_head-red.png", "@cr125-night.png",
     "@wheels-silver.png"},
    {"41", "damsey", "yz250f(2007)", "@rider_body-blue.png", "@rider_head-blue.png", "@yz250f-white.png",
     "@wheels-gold.png"},
    {"43", "orlen", "yz250f_se(2006)", "@rider_body-lime.png", "@rider_head-yellow.png", "@yz250f_se-night.png",
     "@wheels-silver.png"},
    {"44", "kestle", "kx125", "@rider_body-camo.png", "@rider_head-carbon.png", "@kx125-white.png",
     "@wheels-gold.png"},
    {"47", "orlen", "crf250(2009)", "@rider_body-red.png", "@rider_head-blue.png", "@crf250-night.png",
     "@wheels-blue.png"},
    {"49", "kestle", "kx250f(2009)", "@rider_body-blue.png", "@rider_head-yellow.png", "@kx250f-white.png",
     "@wheels-gold.png"},
    {"52", "damsey", "rm125", "@rider_body-lime.png", "@rider_head-carbon.png", "@rm125-night.png",
     "@wheels-blue.png"},
    {"55", "orlen", "rmz250(2009)", "@rider_body-camo.png", "@rider_head-red.png", "@rmz250-white.png",
     "@wheels-silver.png"},
    {"58", "kestle", "yz250f(2009)", "@rider_body-red.png", "@rider_head-yellow.png", "@yz250f-night.png",
     "@wheels-blue.png"},
    {"61", "orlen", "yz125", "@rider_body-blue.png", "@rider_head-carbon.png", "@yz125-white.png",
     "@wheels-silver.png"},
    {"63", "kestle", "crf250(2008)", "@rider_body-lime.png", "@rider_head-red.png", "@crf250-night.png",
     "@wheels-gold.png"},
    {"66", "damsey", "kx250f(2008)", "@rider_body-camo.png", "@rider_head-blue.png", "@kx250f-white.png",
     "@wheels-silver.png"},
    {"69", "orlen", "125sx", "@rider_body-red.png", "@rider_head-carbon.png", "@125sx-night.png",
     "@wheels-gold.png"},
    {"71", "kestle", "rmz250(2008)", "@rider_body-blue.png", "@rider_head-red.png", "@rmz250-white.png",
     "@wheels-blue.png"},
    {"72", "orlen", "yz250f(2008)", "@rider_body-lime.png", "@rider_head-blue.png", "@yz250f-night.png",
     "@wheels-gold.png"},
    {"75", "kestle", "cr125", "@rider_body-camo.png", "@rider_head-yellow.png", "@cr125-white.png",
     "@wheels-blue.png"},
    {"77", "damsey", "crf250(2007)", "@rider_body-red.png", "@rider_head-red.png", "@crf250-night.png",
     "@wheels-silver.png"},
    {"81", "orlen", "kx250f(2007)", "@rider_body-blue.png", "@rider_head-blue.png", "@kx250f-white.png",
     "@wheels-blue.png"},
    {"84", "kestle", "kx125", "@rider_body-lime.png", "@rider_head-yellow.png", "@kx125-night.png",
     "@wheels-silver.png"},
    {"88", "orlen", "rmz250(2007)", "@rider_body-camo.png", "@rider_head-carbon.png", "@rmz250-white.png",
     "@wheels-gold.png"},
    {"91", "kestle", "yz250f(2007)", "@rider_body-red.png", "@rider_head-blue.png", "@yz250f-night.png",
     "@wheels-silver.png"},
    {"94", "damsey", "rm125", "@rider_body-blue.png", "@rider_head-yellow.png", "@rm125-white.png",
     "@wheels-gold.png"},
    {"97", "orlen", "yz250f_se(2006)", "@rider_body-lime.png", "@rider_head-carbon.png", "@yz250f_se-night.png",
     "@wheels-blue.png"},
    {"99", "kestle", "crf250(2009)", "@rider_body-camo.png", "@rider_head-red.png", "@crf250-white.png",
     "@wheels-gold.png"},
    {"101", "orlen", "yz125", "@rider_body-red.png", "@rider_head-yellow.png", "@yz125-night.png",
     "@wheels-blue.png"},
    {"104", "kestle", "kx250f(2009)", "@rider_body-blue.png", "@rider_head-carbon.png", "@kx250f-white.png",
     "@wheels-silver.png"},
    {"110", "damsey", "rmz250(2009)", "@rider_body-lime.png", "@rider_head-red.png", "@rmz250-night.png",
     "@wheels-blue.png"},
    {"111", "orlen", "125sx", "@rider_body-camo.png", "@rider_head-blue.png", "@125sx-white.png",
     "@wheels-silver.png"},
    {"114", "kestle", "yz250f(2009)", "@rider_body-red.png", "@rider_head-carbon.png", "@yz250f-night.png",
     "@wheels-gold.png"},
    {"118", "orlen", "crf250(2008)", "@rider_body-blue.png", "@rider_head-red.png", "@crf250-white.png",
     "@wheels-silver.png"},
    {"121", "kestle", "cr125", "@rider_body-lime.png", "@rider_head-blue.png", "@cr125-night.png",
     "@wheels-gold.png"},
    {"125", "damsey", "kx250f(2008)", "@rider_body-camo.png", "@rider_head-yellow.png", "@kx250f-white.png",
     "@wheels-blue.png"},
    {"128", "orlen", "rmz250(2008)", "@rider_body-red.png", "@rider_head-red.png", "@rmz250-night.png",
     "@wheels-gold.png"},
    {"133", "kestle", "kx125", "@rider_body-blue.png", "@rider_head-blue.png", "@kx125-white.png",
     "@wheels-blue.png"},
    {"137", "orlen", "yz250f(2008)", "@rider_body-lime.png", "@rider_head-yellow.png", "@yz250f-night.png",
     "@wheels-silver.png"},
    {"142", "kestle", "crf250(2007)", "@rider_body-camo.png", "@rider_head-carbon.png", "@crf250-white.png",
     "@wheels-blue.png"},
    {"147", "damsey", "rm125", "@rider_body-red.png", "@rider_head-blue.png", "@rm125-night.png",
     "@wheels-silver.png"},
    {"150", "orlen", "kx250f(2007)", "@rider_body-blue.png", "@rider_head-yellow.png", "@kx250f-white.png",
     "@wheels-gold.png"},
    {"155", "kestle", "rmz250(2007)", "@rider_body-lime.png", "@rider_head-carbon.png", "@rmz250-night.png",
     "@wheels-silver.png"},
    {"163", "orlen", "yz125", "@rider_body-camo.png", "@rider_head-red.png", "@yz125-white.png",
     "@wheels-gold.png"},
    {"168", "kestle", "yz250f(2007)", "@rider_body-red.png", "@rider_head-yellow.png", "@yz250f-night.png",
     "@wheels-blue.png"},
    {"171", "damsey", "yz250f_se(2006)", "@rider_body-blue.png", "@rider_head-carbon.png", "@yz250f_se-white.png",
     "@wheels-gold.png"},
    {"177", "orlen", "125sx", "@rider_body-lime.png", "@rider_head-red.png", "@125sx-night.png",
     "@wheels-blue.png"},
    {"188", "kestle", "crf250(2009)", "@rider_body-camo.png", "@rider_head-blue.png", "@crf250-white.png",
     "@wheels-silver.png"},
    {"193", "orlen", "kx250f(2009)", "@rider_body-red.png", "@rider_head-carbon.png", "@kx250f-night.png",
     "@wheels-blue.png"},
    {"199", "kestle", "cr125", "@rider_body-blue.png", "@rider_head-red.png", "@cr125-white.png",
     "@wheels-silver.png"},
    {"204", "damsey", "rmz250(2009)", "@rider_body-lime.png", "@rider_head-blue.png", "@rmz250-night.png",
     "@wheels-gold.png"},
    {"212", "orlen", "yz250f(2009)", "@rider_body-camo.png", "@rider_head-yellow.png", "@yz250f-white.png",
     "@wheels-silver.png"},
    {"222", "kestle", "kx125", "@rider_body-red.png", "@rider_head-red.png", "@kx125-night.png",
     "@wheels-gold.png"},
    {"231", "orlen", "crf250(2008)", "@rider_body-blue.png", "@rider_head-blue.png", "@crf250-white.png",
     "@wheels-blue.png"},
    {"247", "kestle", "kx250f(2008)", "@rider_body-lime.png", "@rider_head-yellow.png", "@kx250f-night.png",
     "@wheels-gold.png"},
    {"256", "damsey", "rm125", "@rider_body-camo.png", "@rider_head-carbon.png", "@rm125-white.png",
     "@wheels-blue.png"},
    {"277", "orlen", "rmz250(2008)", "@rider_body-red.png", "@rider_head-blue.png", "@rmz250-night.png",
     "@wheels-silver.png"},
    {"301", "kestle", "yz250f(2008)", "@rider_body-blue.png", "@rider_head-yellow.png", "@yz250f-white.png",
     "@wheels-blue.png"},
    {"318", "orlen", "yz125", "@rider_body-lime.png", "@rider_head-carbon.png", "@yz125-night.png",
     "@wheels-silver.png"},
    {"333", "kestle", "crf250(2007)", "@rider_body-camo.png", "@rider_head-red.png", "@crf250-white.png",
     "@wheels-gold.png"},
    {"360", "damsey", "kx250f(2007)", "@rider_body-red.png", "@rider_head-yellow.png", "@kx250f-night.png",
     "@wheels-silver.png"},
    {"404", "orlen", "125sx", "@rider_body-blue.png", "@rider_head-carbon.png", "@125sx-white.png",
     "@wheels-gold.png"},
    {"420", "kestle", "rmz250(2007)", "@rider_body-lime.png", "@rider_head-red.png", "@rmz250-night.png",
     "@wheels-blue.png"},
    {"451", "orlen", "yz250f(2007)", "@rider_body-camo.png", "@rider_head-blue.png", "@yz250f-white.png",
     "@wheels-gold.png"},
    {"500", "kestle", "cr125", "@rider_body-red.png", "@rider_head-carbon.png", "@cr125-night.png",
     "@wheels-blue.png"},
    {"612", "damsey", "yz250f_se(2006)", "@rider_body-blue.png", "@rider_head-red.png", "@yz250f_se-white.png",
     "@wheels-silver.png"},
    {"777", "orlen", "crf250(2009)", "@rider_body-lime.png", "@rider_head-blue.png", "@crf250-night.png",
     "@wheels-blue.png"},
    {"909", "kestle", "kx125", "@rider_body-camo.png", "@rider_head-yellow.png", "@kx125-white.png",
     "@wheels-silver.png"},
};

// The position of a name here is the value kept in a rider's personality_index, so moving or
// inserting a name changes what every stored index means. The roster rows name their personality
// by text and must match one of these spellings exactly. The list and personality_count have to
// agree: a larger count would leave null entries at the end, which personality_find would pass to
// strcmp.
const char* const personality_names[personality_count] = {"empty", "orlen", "kestle", "damsey", "tester"};

// Swaps downward from the last position, each time with a strictly lower one, which joins all the
// rows into a single cycle, so no row ends at its own index. With three entries, 0 1 2 becomes 2 1
// 0 after picking j = 0 for i = 2, then 1 2 0 after the forced j = 0 for i = 1. A call draws 79
// outputs from w, one for each step, so adding or dropping a draw shifts whatever is drawn from w
// afterwards.
void roster_shuffle(int order[robot_roster_size], race_world* w) {
    // Refilling the array makes the result depend on the random outputs alone: the caller may pass
    // an uninitialised array or the order of an earlier race.
    for (int i = 0; i < robot_roster_size; i++)
        order[i] = i;
    // The loop has to stop at 1, because i is also the divisor below and 0 would divide by zero.
    for (int i = robot_roster_size - 1; i >= 1; i--) {
        // The remainder lies in 0..i-1 and so is never i itself; taking it by i + 1 would allow a
        // row to stay put and break the single cycle. If the shifted output is 1000 at i = 79,
        // then j = 1000 - 12 * 79 = 52. At i = 1 the remainder can only be 0, yet an output is
        // still used up.
        const int j = int((race_world_random(w) >> 16) % uint32_t(i));
        // Once swapped, position i is final, since the later steps touch only positions below it.
        // In the example with j = 52, row 52 settles at position 79 and row 79 waits at position
        // 52 for a later step.
        const int t = order[i];
        order[i] = order[j];
        order[j] = t;
    }
}

// Works on the order made by roster_shuffle and may rearrange it, but only from the given position
// onward. A caller that goes through the positions in rising order therefore gets a different row
// each time, and rows already handed out stay where they are. The entries must be a permutation of
// 0..79, because they index robot_roster directly.
int roster_take(int order[robot_roster_size], int position, int kind) {
    // The result for a bad position is -1, which is no roster index, so a caller must test for it
    // before looking up the row.
    if (position < 0 || position >= robot_roster_size)
        return -1;
    // At most one of plate and wanted gets set below. While both stay empty, as for slot_robot,
    // the search is skipped and the row at the position is taken as it is.
    char plate[16] = "";
    const char* wanted = nullptr;
    // The two class kinds are compared for equality first, and only a kind that is neither of them
    // can be read as a plate. A kind of slot_robot_plate + 77 gives the text "77".
    if (kind == slot_robot_125)
        wanted = "125";
    else if (kind == slot_robot_250)
        wanted = "250";
    else if (kind >= slot_robot_plate)
        snprintf(plate, sizeof plate, "%d", kind - slot_robot_plate);
    if (wanted || plate[0]) {
        // The row already at the position is not tested. For a plate this does no harm: plates are
        // unique, so if the wanted row is already there, nothing later matches and it is returned
        // anyway. For a class, a later match replaces the present row even if that one would fit
        // too. A plate taken at an earlier position is not found again, and the slot gets whatever
        // row is here.
        for (int i = robot_roster_size - 1; i > position; i--) {
            const robot_rider& row = robot_roster[order[i]];
            // A class may stand anywhere in the bike name, as in "cr125", "125sx" or
            // "yz250f(2009)", hence the substring search. A plate must match whole, or a request
            // for 7 would also accept 77 and 177.
            const bool hit = wanted ? std::strstr(row.bike, wanted) != nullptr : std::strcmp(row.number, plate) == 0;
            if (hit) {
                // Swapping, rather than just returning order[i], keeps the order a permutation:
                // the displaced row stays available further back, and the chosen one can't come up
                // again at position i. For position 3 with the first hit at position 60, the row
                // from 60 moves to 3 and the old row of 3 goes to 60.
                const int t = order[i];
                order[i] = order[position];
                order[position] = t;
                break;
            }
        }
    }
    // Covers a successful search, a failed one and a kind without a search alike, so a request
    // that can't be met still yields a rider.
    return order[position];
}

// Compares the name with each entry in turn. A null name matches nothing and gives 0, the same
// answer as an unknown one.
int personality_find(const char* name) {
    // Starting at 1 leaves out "empty", so 0 can only mean that no personality was found.
    for (int i = 1; i < personality_count; i++)
        if (name && std::strcmp(name, personality_names[i]) == 0)
            return i;
    return 0;
}

// Looks the name up with personality_find and replaces a failed lookup by a usable index, so this
// function can't give a rider index 0. The rider pointer must not be null.
void rider_set_personality(rider* r, const char* name) {
    const int i = personality_find(name);
    // The name may be null here, and %s needs a real string, so an empty one is printed in its
    // place.
    if (i == 0)
        log_printf("auto pilot personality '%s' not found\n", name ? name : "");
    // The fallback 1 is "orlen"; storing the 0 of a failed lookup would mark the rider as having
    // no auto pilot.
    r->personality_index = i == 0 ? 1 : i;
}
