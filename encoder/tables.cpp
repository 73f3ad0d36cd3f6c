// Placeholder until the tables are written out.
#include "encoder/tables.h"

namespace tessaline::tables {
const std::array<int, 176> eccPerBlock{};
const std::array<int, 176> blockCount{};
const std::array<int, 176> eccTotal{};
const std::array<int, 44 * 7> versionInfo{};
const std::array<int, 12> maxCharactersV40{};
const std::array<int, 256> expTable{};
const std::array<int, 257> logTable{};
const std::array<std::array<int, 9>, 4> functionPatterns{};
const std::array<int, 4> functionPatternRows{};
}  // namespace tessaline::tables
