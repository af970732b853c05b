/*
 * Turns registered rows into Google Benchmark functions, runs them and prints one comparison
 * table. addRow fills a shared vector; runRowsAndPrintTable then registers an engine side, and
 * perhaps a peer side, per selected row and worker count. A reporter stores the best rate under
 * each benchmark's name, and the table looks the rates up again by rebuilding those names from the
 * row's index. The row list must therefore stay unchanged from registration to the last lookup. A
 * side that did not run reads as rate 0, which prints as "-".
 */
#include "bench_table.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <thread>

namespace velnorath::bench {
namespace {

// The vector is built on first use, so rows can be added before anything else here has run. A
// row's position is its identity in benchmark names, and adding a row may move the others, so no
// reference may be held across addRow.
std::vector<BenchRow>& rows() {
    static std::vector<BenchRow> all;
    return all;
}

// The best rate seen per benchmark name over every repetition, in work units per second.
std::map<std::string, double>& bestRates() {
    static std::map<std::string, double> rates;
    return rates;
}

// registerSide writes the counter under this key and the reporter reads it back; a run without the
// key is ignored.
constexpr char kRateCounter[] = "rate";

// Collects the rate counter of every run; prints one line per run to stderr so a long run shows
// progress, and nothing to stdout but the table.
class CollectingReporter : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // With repetitions, Google Benchmark also reports aggregates such as mean and standard
            // deviation. These are not measured rates and must not enter the maximum, so they are
            // dropped along with failed runs.
            if (run.run_type != Run::RT_Iteration || run.error_occurred) {
                if (run.error_occurred)
                    std::fprintf(stderr, "  %s: %s\n", run.benchmark_name().c_str(), run.error_message.c_str());
                continue;
            }
            auto counter = run.counters.find(kRateCounter);
            if (counter == run.counters.end()) continue;
            // function_name is the name as registered, without suffixes such as "/real_time" that
            // benchmark_name() appends, so it matches what sideName builds. A new entry starts at
            // 0 and the first positive rate replaces it.
            double& best = bestRates()[run.run_name.function_name];
            best = std::max(best, double(counter->second));
            std::fprintf(stderr, "  %-72s %12.1f\n", run.benchmark_name().c_str(), double(counter->second) * 1e-6);
        }
    }
};

// Builds the key shared by registration and lookup, for example "row12/engine/8". The index keeps
// two rows apart even when their printed names are equal.
std::string sideName(size_t row, const char* side, uint32_t count) {
    return "row" + std::to_string(row) + "/" + side + "/" + std::to_string(count);
}

// The rate of a registered side, or 0 when it did not run.
double rateOf(const std::string& name) {
    auto it = bestRates().find(name);
    return it == bestRates().end() ? 0.0 : it->second;
}

// The counts between 1 and the full worker count. With 16 workers this gives 2, 4, 8; with 8 it
// gives 2, 4, because 8 is then measured as the full count and must not be registered twice.
std::vector<uint32_t> scalingCounts() {
    std::vector<uint32_t> counts;
    for (uint32_t n : {2u, 4u, 8u}) {
        if (n < allWorkers()) counts.push_back(n);
    }
    return counts;
}

// Registration only stores the body, which runs later inside RunSpecifiedBenchmarks, so it is
// captured by copy. The counter multiplies the work of one iteration by the iterations and divides
// by the time: 1048576 pixels, 10 iterations in 0.02 s give about 524 million pixels per second.
// Real time is used because the work is spread over threads that the calling thread's CPU time
// would not cover.
void registerSide(const std::string& name, std::function<void(benchmark::State&)> body, double work) {
    benchmark::RegisterBenchmark(name.c_str(),
                                 [body, work](benchmark::State& state) {
                                     body(state);
                                     state.counters[kRateCounter] =
                                         benchmark::Counter(work, benchmark::Counter::kIsIterationInvariantRate);
                                 })
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
}

// Bytes per second print as GB/s with two decimals, pixels per second as whole MP/s. Zero means
// not measured.
std::string formatRate(double rate, bool bytes) {
    if (rate <= 0) return "-";
    char text[32];
    std::snprintf(text, sizeof(text), bytes ? "%.2f" : "%.0f", rate * (bytes ? 1e-9 : 1e-6));
    return text;
}

// Either side missing gives "-", which also keeps a zero out of the division.
std::string formatRatio(double a, double b) {
    if (a <= 0 || b <= 0) return "-";
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f", a / b);
    return text;
}

}  // namespace

void addRow(BenchRow row) { rows().push_back(std::move(row)); }

// hardware_concurrency may return 0 when the count is unknown; the clamp turns that into 1.
uint32_t allWorkers() { return std::clamp<uint32_t>(std::thread::hardware_concurrency(), 1, 32); }

// Finds the floor row by its exact section and name, so renaming it in addFloorRows would make
// this return 0 and blank the floor column. The rate is doubled because a memcpy reads and writes
// each byte: 10 GB/s copied is 20 GB/s moved.
double floorCopyRate(uint32_t threads) {
    for (size_t i = 0; i < rows().size(); ++i) {
        const BenchRow& row = rows()[i];
        if (row.section == "floor" && row.name == "memcpy 1 GiB") return 2 * rateOf(sideName(i, "engine", threads));
    }
    return 0;
}

int runRowsAndPrintTable(int argc, char** argv) {
    // --filter=REGEX selects rows by "section: name" and --skip-floor leaves the floor out (for a
    // profile of one row); the rest goes to Google Benchmark.
    // Each side runs for at least 0.2 s unless the command line says otherwise.
    std::string filter;
    bool skipFloor = false;
    // Placed ahead of the user's arguments, so a --benchmark_min_time given on the command line is
    // parsed later and wins. The array is writable because Initialize takes char**.
    static char kMinTime[] = "--benchmark_min_time=0.2";
    std::vector<char*> passed;
    if (argc > 0) passed.push_back(argv[0]);
    passed.push_back(kMinTime);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--filter=", 9) == 0) {
            filter = argv[i] + 9;
        } else if (std::strcmp(argv[i], "--skip-floor") == 0) {
            skipFloor = true;
        } else {
            passed.push_back(argv[i]);
        }
    }
    int passedCount = int(passed.size());
    benchmark::Initialize(&passedCount, passed.data());

    // The pattern is searched for anywhere in "section: name", so part of a name is enough. An
    // empty filter becomes ".", which matches every row since the text always holds at least ": ".
    const std::regex pattern(filter.empty() ? std::string(".") : filter);
    const uint32_t all = allWorkers();
    // Runs parallel to rows(); the later loops use it to skip the same rows.
    std::vector<bool> selected(rows().size());
    for (size_t i = 0; i < rows().size(); ++i) {
        const BenchRow& row = rows()[i];
        // The floor always runs: every memory-bound row is measured against it.
        selected[i] = row.section == "floor" ? !skipFloor : std::regex_search(row.section + ": " + row.name, pattern);
        if (!selected[i]) continue;
        // A scaling row on 16 workers gets 1, 2, 4, 8, 16; a plain row gets 1 and 16. On a
        // one-worker machine the single count 1 stands for both ends.
        std::vector<uint32_t> counts{1};
        if (row.scaling) {
            for (uint32_t n : scalingCounts()) counts.push_back(n);
        }
        if (all > 1) counts.push_back(all);
        for (uint32_t n : counts) {
            EngineSide engine = row.engine;
            registerSide(
                sideName(i, "engine", n), [engine, n](benchmark::State& s) { engine(s, n); }, row.work);
        }
        if (row.peer) {
            PeerSide peer = row.peer;
            // One thread is measured with the peer's optimized paths off, every thread with them
            // on, so the two peer columns differ in more than the thread count.
            registerSide(
                sideName(i, "peer", 1), [peer](benchmark::State& s) { peer(s, 1, false); }, row.work);
            if (all > 1) {
                registerSide(
                    sideName(i, "peer", all), [peer, all](benchmark::State& s) { peer(s, all, true); }, row.work);
            }
        }
    }
    // Passing a reporter replaces the library's console output, which keeps stdout free for the
    // table.
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // The table.
    const double floorAll = floorCopyRate(all);
    std::printf("\nvelnorath bench: %u workers; rates are the best of the repetitions run\n", all);
    std::printf("MP/s of output pixels (GB/s for the floor); ratio = engine / peer; x1->%u = scaling\n", all);
    std::printf("peer 1: one thread on the peer's SSE2 path; peer %u: the peer as shipped on %u threads\n", all, all);
    std::printf("floor%%: the bytes the row must move per second against a %u-thread memcpy of 1 GiB\n\n", all);
    // A section with rows measured at 2, 4 and 8 workers shows those columns.
    std::set<std::string> scalingSections;
    for (size_t i = 0; i < rows().size(); ++i) {
        if (selected[i] && rows()[i].scaling) scalingSections.insert(rows()[i].section);
    }
    // The fastest 1-worker rate of each flat group.
    std::map<std::string, double> flatBest;
    // Needs its own pass before printing, because a row may be compared with a faster one further
    // down its group.
    for (size_t i = 0; i < rows().size(); ++i) {
        const BenchRow& row = rows()[i];
        if (!selected[i] || (row.goals & GoalFlat) == 0) continue;
        double& best = flatBest[row.flatGroup];
        best = std::max(best, rateOf(sideName(i, "engine", 1)));
    }
    std::vector<std::string> tileTimes;
    std::string section;
    std::set<std::string> notes;
    std::vector<std::string> notesInOrder;
    std::vector<std::string> misses;
    for (size_t i = 0; i < rows().size(); ++i) {
        if (!selected[i]) continue;
        const BenchRow& row = rows()[i];
        // A header is printed whenever the section differs from the previous selected row's, so
        // the rows of one section should be added together.
        if (row.section != section) {
            section = row.section;
            std::printf("%-46s %9s %9s %6s", section.c_str(), "eng 1", ("eng " + std::to_string(all)).c_str(),
                        ("x1->" + std::to_string(all)).c_str());
            if (scalingSections.count(section) != 0) std::printf(" %9s %9s %9s", "eng 2", "eng 4", "eng 8");
            std::printf(" %-26s %9s %9s %7s %7s %7s\n", "peer", "peer 1", ("peer " + std::to_string(all)).c_str(),
                        "ratio 1", ("ratio " + std::to_string(all)).c_str(), "floor%");
        }
        const double e1 = rateOf(sideName(i, "engine", 1));
        // With one worker there is no separate full-count run, so the 1-worker rates fill both
        // columns.
        const double eAll = all > 1 ? rateOf(sideName(i, "engine", all)) : e1;
        const double p1 = rateOf(sideName(i, "peer", 1));
        const double pAll = all > 1 ? rateOf(sideName(i, "peer", all)) : p1;
        std::printf("  %-44s %9s %9s %6s", row.name.c_str(), formatRate(e1, row.bytes).c_str(),
                    formatRate(eAll, row.bytes).c_str(), formatRatio(eAll, e1).c_str());
        if (scalingSections.count(section) != 0) {
            for (uint32_t n : {2u, 4u, 8u}) {
                std::printf(" %9s",
                            n < all && row.scaling ? formatRate(rateOf(sideName(i, "engine", n)), false).c_str() : "-");
            }
        }
        std::string floorShare = "-";
        // Pixels per second times bytes per pixel gives bytes per second, comparable with the
        // floor. 1000 MP/s at 8 bytes against a 20 GB/s floor prints 40%.
        if (row.bytesPerPixel > 0 && floorAll > 0 && eAll > 0) {
            char text[16];
            std::snprintf(text, sizeof(text), "%.0f%%", 100.0 * eAll * row.bytesPerPixel / floorAll);
            floorShare = text;
        }
        std::printf(" %-26s %9s %9s %7s %7s %7s\n", row.peer ? row.peerName.c_str() : "-",
                    formatRate(p1, row.bytes).c_str(), formatRate(pAll, row.bytes).c_str(), formatRatio(e1, p1).c_str(),
                    formatRatio(eAll, pAll).c_str(), floorShare.c_str());
        // The set rejects repeats while the vector keeps the order of first appearance.
        if (!row.note.empty() && notes.insert(row.note).second) notesInOrder.push_back(row.note);

        // The goals the row carries.
        char line[256];
        if ((row.goals & GoalMemoryBound) != 0 && floorAll > 0 && eAll * row.bytesPerPixel < 0.6 * floorAll) {
            std::snprintf(line, sizeof(line), "%s: %.0f%% of the floor, goal 60%%", row.name.c_str(),
                          100.0 * eAll * row.bytesPerPixel / floorAll);
            misses.push_back(line);
        }
        if ((row.goals & GoalBeatsPeer) != 0 && row.peer && ((p1 > 0 && e1 < p1) || (pAll > 0 && eAll < pAll))) {
            std::snprintf(line, sizeof(line), "%s: %.2fx / %.2fx %s, goal 1.0x", row.name.c_str(), e1 / p1, eAll / pAll,
                          row.peerName.c_str());
            misses.push_back(line);
        }
        // The rate at 8 workers comes from the full count when that is 8, otherwise from a scaling
        // row's extra run; without either it is 0 and the goal is not checked. 100 MP/s at 1 and
        // 550 at 8 is 5.5x, a miss.
        if ((row.goals & GoalScales) != 0 && all >= 8) {
            const double e8 = row.scaling ? rateOf(sideName(i, "engine", 8)) : 0;
            const double at8 = all == 8 ? eAll : e8;
            if (e1 > 0 && at8 > 0 && at8 < 6 * e1) {
                std::snprintf(line, sizeof(line), "%s: %.1fx from 1 to 8 workers, goal 6x", row.name.c_str(), at8 / e1);
                misses.push_back(line);
            }
        }
        if ((row.goals & GoalHalfOfMemcpy) != 0 && pAll > 0 && eAll < 0.5 * pAll) {
            std::snprintf(line, sizeof(line), "%s: %.2fx the memcpy of its output, goal 0.5x", row.name.c_str(),
                          eAll / pAll);
            misses.push_back(line);
        }
        if ((row.goals & GoalNearPeer) != 0 && p1 > 0 && e1 > 0 && e1 < row.minRatio * p1) {
            std::snprintf(line, sizeof(line), "%s: %.2fx %s at 1, goal %.2fx", row.name.c_str(), e1 / p1,
                          row.peerName.c_str(), row.minRatio);
            misses.push_back(line);
        }
        // Here 8 engine workers are held against a single peer thread. Below 8 workers at8 stays 0
        // and nothing is checked.
        if ((row.goals & GoalPeerAt8) != 0 && p1 > 0) {
            const double at8 = all == 8 ? eAll : (row.scaling && all > 8 ? rateOf(sideName(i, "engine", 8)) : 0);
            if (at8 > 0 && at8 < p1) {
                std::snprintf(line, sizeof(line), "%s: %.2fx %s with 8 workers, goal 1.0x", row.name.c_str(),
                              at8 / p1, row.peerName.c_str());
                misses.push_back(line);
            }
        }
        // Rates are the inverse of times, so the slower row has the lower rate: 100 MP/s against a
        // best of 160 is 1.60x the time and misses.
        if ((row.goals & GoalFlat) != 0 && e1 > 0 && e1 * 1.5 < flatBest[row.flatGroup]) {
            std::snprintf(line, sizeof(line), "%s: %.2fx the time of the fastest of %s, goal 1.5x", row.name.c_str(),
                          flatBest[row.flatGroup] / e1, row.flatGroup.c_str());
            misses.push_back(line);
        }
        // MP/s equals pixels per microsecond, so 512 MP/s gives 0.50 us. On several workers this
        // is elapsed time divided by tiles, not how long one tile takes.
        if (row.perTile && e1 > 0) {
            // The work is pixels: 256 of them a tile.
            std::snprintf(line, sizeof(line), "%s: %.2f us per tile on 1 worker, %.2f on %u", row.name.c_str(),
                          256.0 / (e1 * 1e-6), eAll > 0 ? 256.0 / (eAll * 1e-6) : 0.0, all);
            tileTimes.push_back(line);
        }
    }
    // The memory line is no row, so the filter is tried against the word "memory" instead. It may
    // append a miss and so has to come before the misses are printed.
    if (filter.empty() || std::regex_search("memory", pattern)) {
        std::printf("\n%s\n", renderMemoryLine(&misses).c_str());
    }
    if (!tileTimes.empty()) std::printf("\n");
    for (const std::string& line : tileTimes) std::printf("%s\n", line.c_str());
    if (!notesInOrder.empty()) std::printf("\n");
    for (const std::string& note : notesInOrder) std::printf("note: %s\n", note.c_str());
    std::printf("\ngoals missed: %zu\n", misses.size());
    for (const std::string& miss : misses) std::printf("  %s\n", miss.c_str());
    benchmark::Shutdown();
    // Missed goals are listed but leave the exit code at 0.
    return 0;
}

}  // namespace velnorath::bench
