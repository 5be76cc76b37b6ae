/*
 * Splits serial bytes into lines and keeps counts of the link and of each sentence key. Feed
 * receives chunks, each with one time, and finds line ends at CR or LF. It keeps the first
 * kMaxLineKept bytes of the current line across chunks, then hands each finished line to EndLine.
 * EndLine counts non-empty lines by ending and sends those starting with '$' or '!' to Sentence,
 * which checks the checksum, files the line under its key through KeyFor (or fOther) and passes
 * AIS keys to fAis. Figures(now) turns each key's stored times into intervals and a recent rate;
 * EndOfInput closes an unfinished last line.
 */
#include "linkanalysis.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t kLongLine = 82;

bool KeyCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

enum class TChecksum { Ok, Bad, Missing };

// Bytes outside 0x20-0x7E, written so the compiler turns it into vector code.
std::size_t CountNonPrintable(const std::uint8_t* p, std::size_t n) {
    std::size_t odd = 0;
    // The subtraction wraps below 0x20, so one unsigned compare catches both sides: 0x0A becomes
    // 0xEA and 0x7F becomes 0x5F, both above 0x5E and counted, while 'A' (0x41) becomes 0x21 and
    // is not.
    for (std::size_t i = 0; i < n; ++i) odd += static_cast<std::uint8_t>(p[i] - 0x20) > 0x5E;
    return odd;
}

// The line ends of one chunk, in order. The next CR is looked for once and kept until the
// scan passes it: with LF endings only, a search for a CR at every line would run on to the
// chunk's end each time.
class TLineEnds {
public:
    explicit TLineEnds(const std::uint8_t* end) : fEnd(end) {}

    // The first CR or LF in [p, end), or end.
    const std::uint8_t* Next(const std::uint8_t* p) {
        // fCr equals fEnd when no CR is left, and p stays below fEnd, so the remembered position
        // is searched again only after the scan has passed a CR.
        if (!fCr || fCr < p) {
            auto* cr = static_cast<const std::uint8_t*>(std::memchr(p, '\r', static_cast<std::size_t>(fEnd - p)));
            fCr = cr ? cr : fEnd;
        }
        // The LF search stops at the CR, so whichever of the two comes first is returned.
        auto* lf = static_cast<const std::uint8_t*>(std::memchr(p, '\n', static_cast<std::size_t>(fCr - p)));
        return lf ? lf : fCr;
    }

private:
    const std::uint8_t* fEnd;
    const std::uint8_t* fCr = nullptr;
};

// `body` is the line without its start character. On return `body` ends before the '*'.
TChecksum CheckSum(std::string_view& body) {
    // The last '*' is taken, and exactly two hex digits must follow it. The sum is the XOR of the
    // bytes between the start character and the '*': for "AB*03", 0x41 ^ 0x42 = 0x03, so the
    // result is Ok.
    const auto star = body.rfind('*');
    if (star == std::string_view::npos) return TChecksum::Missing;
    const std::string_view digits = body.substr(star + 1);
    // The body is cut even when the digits are bad, so the key lookup never sees the checksum.
    body = body.substr(0, star);
    if (digits.size() != 2) return TChecksum::Bad;
    const int high = HexDigit(digits[0]);
    const int low = HexDigit(digits[1]);
    if (high < 0 || low < 0) return TChecksum::Bad;
    unsigned char sum = 0;
    for (char c : body) sum ^= static_cast<unsigned char>(c);
    return sum == ((high << 4) | low) ? TChecksum::Ok : TChecksum::Bad;
}

std::optional<double> Seconds(std::int64_t micros) {
    // fLongestSilence starts at -1, so a link that never went silent reports no value.
    if (micros < 0) return std::nullopt;
    return static_cast<double>(micros) / 1e6;
}

} // namespace

TLinkAnalysis::TLinkAnalysis() {
    fLine.reserve(kMaxLineKept);
    fOther.Figures.Key = kOtherKey;
}

void TLinkAnalysis::Feed(const std::uint8_t* data, std::size_t size, std::int64_t time) {
    // An empty chunk returns early so that LastByte keeps the time of the last real byte.
    if (size == 0) return;
    fCounts.Bytes += size;
    fCounts.LastByte = time;
    const std::uint8_t* p = data;
    const std::uint8_t* end = data + size;
    TLineEnds lineEnds(end);
    while (p < end) {
        // The bytes up to the next line end, counted and kept in one go.
        const std::uint8_t* stop = lineEnds.Next(p);
        if (stop > p) {
            // Text between a CR and an LF means the LF is a plain LF ending.
            fAfterCr = false;
            fCounts.NonPrintable += CountNonPrintable(p, static_cast<std::size_t>(stop - p));
            // Silence is measured at the first byte of a new line, from the time the previous line
            // ended. Times are per chunk, so the figure has the resolution of chunk arrivals.
            if (fLineLength == 0 && fLastLineEnd != kNoTime && time != kNoTime)
                fLongestSilence = std::max(fLongestSilence, time - fLastLineEnd);
            const std::size_t n = static_cast<std::size_t>(stop - p);
            if (fLineLength < kMaxLineKept)
                fLine.append(reinterpret_cast<const char*>(p), std::min(n, kMaxLineKept - fLineLength));
            // fLineLength counts every byte of the line, even those beyond the part kept in fLine.
            fLineLength += n;
            p = stop;
            // The chunk ended mid-line, and the next Feed continues that line.
            if (p == end) break;
        }
        if (*p == '\r') {
            EndLine(TEnding::Cr, time);
            fAfterCr = true;
        } else if (fAfterCr) {
            EndLine(TEnding::CrLf, time);
            fAfterCr = false;
        } else {
            EndLine(TEnding::Lf, time);
        }
        ++p;
    }
}

// A CR ends the line at once (the panes' rule); an LF right after it only turns that
// line's ending from CR into CR LF.
void TLinkAnalysis::EndLine(TEnding ending, std::int64_t time) {
    if (ending == TEnding::CrLf) {
        // The line was counted at its CR (an empty one was not counted at all).
        if (fLastCrCounted) {
            --fCounts.LinesCr;
            ++fCounts.LinesCrLf;
            fLastCrCounted = false;
        }
        return;
    }
    fLastCrCounted = false;
    // Empty lines, such as the one between the two bytes of CR CR, are never counted.
    if (fLineLength == 0) return;
    ++fCounts.Lines;
    switch (ending) {
    case TEnding::Lf: ++fCounts.LinesLf; break;
    case TEnding::Cr:
        ++fCounts.LinesCr;
        fLastCrCounted = true;
        break;
    case TEnding::Unended: ++fCounts.LinesUnended; break;
    case TEnding::CrLf: break;
    }
    if (fLineLength > kLongLine) ++fCounts.LongLines;
    if (time != kNoTime) fLastLineEnd = time;

    const std::string_view line(fLine);
    // A line longer than kMaxLineKept is truncated in fLine, so it goes to fOther instead of being
    // parsed.
    if (fLineLength <= kMaxLineKept && (line.front() == '$' || line.front() == '!'))
        Sentence(line, time);
    else
        Seen(fOther, time, line);
    fLine.clear();
    fLineLength = 0;
}

void TLinkAnalysis::Sentence(std::string_view line, std::int64_t time) {
    std::string_view body = line.substr(1);
    const TChecksum checksum = CheckSum(body);
    const auto comma = body.find(',');
    const std::string_view key = body.substr(0, comma);
    // The key is the text before the first comma, or the whole body when there is none:
    // "$GPGGA,..." gives "GPGGA". It is readable only with 1 to kMaxKeyLength letters or digits.
    const bool readable = !key.empty() && key.size() <= kMaxKeyLength && std::all_of(key.begin(), key.end(), KeyCharacter);

    TKey& entry = readable ? KeyFor(key) : fOther;
    Seen(entry, time, line);
    // Lines filed under fOther, including new keys turned away because the map is full, do not
    // count as sentences.
    if (&entry != &fOther) ++fCounts.Sentences;
    switch (checksum) {
    case TChecksum::Ok: ++entry.Figures.ChecksumOk; break;
    case TChecksum::Bad: ++entry.Figures.ChecksumBad; break;
    case TChecksum::Missing: ++entry.Figures.ChecksumMissing; break;
    }
    if (readable && checksum != TChecksum::Bad && TAisReassembler::IsAisKey(key))
        fAis.Sentence(key, comma == std::string_view::npos ? std::string_view() : body.substr(comma + 1), time);
}

TLinkAnalysis::TKey& TLinkAnalysis::KeyFor(std::string_view key) {
    // A device sends a handful of keys over and over: they are compared as two words
    // before the map is asked (its entries never move).
    std::uint64_t words[2] = {0, 0};
    // The key is packed into 16 zero-filled bytes. Keys are alphanumeric, with no zero bytes, and
    // at most 15 bytes long, so equal words mean equal keys.
    std::memcpy(words, key.data(), key.size()); // at most kMaxKeyLength (15) bytes
    for (std::size_t i = 0; i < fCached; ++i)
        if (fCache[i].Words[0] == words[0] && fCache[i].Words[1] == words[1]) return *fCache[i].Key;
    TKey* entry = nullptr;
    if (const auto found = fKeys.find(key); found != fKeys.end()) {
        entry = &found->second;
    } else {
        // Once kMaxKeys keys exist, new keys go to fOther and are not cached.
        if (fKeys.size() >= kMaxKeys) return fOther;
        entry = &fKeys[std::string(key)];
        entry->Figures.Key = std::string(key);
    }
    // Once the cache is full, later keys are found through the map only.
    if (fCached < fCache.size()) fCache[fCached++] = TKeyCache{{words[0], words[1]}, entry};
    return *entry;
}

void TLinkAnalysis::Seen(TKey& key, std::int64_t time, std::string_view line) {
    ++key.Figures.Count;
    key.Figures.LastLine.assign(line.substr(0, kMaxLastLine));
    if (time == kNoTime) return;
    // Worst is the largest gap between two timed sightings, while Count and LastLine are updated
    // even without a time.
    if (key.Last != kNoTime) key.Worst = std::max(key.Worst, time - key.Last);
    if (key.First == kNoTime) key.First = time;
    key.Last = time;
    key.Figures.LastSeen = time;
    if (key.Recent.size() < kRecentTimes) {
        key.Recent.push_back(time);
    } else {
        // Once Recent is full it works as a ring, and RecentNext points at the oldest time, which
        // is overwritten next.
        key.Recent[key.RecentNext] = time;
        key.RecentNext = (key.RecentNext + 1) % kRecentTimes;
    }
}

void TLinkAnalysis::LineErrors(unsigned errors) {
    // Each flag is tested on its own, so one call can count several kinds of error.
    if (errors & leFraming) ++fCounts.LineErrors.Framing;
    if (errors & leParity) ++fCounts.LineErrors.Parity;
    if (errors & leOverrun) ++fCounts.LineErrors.Overrun;
    if (errors & leBreak) ++fCounts.LineErrors.Break;
}

void TLinkAnalysis::EndOfInput() {
    EndLine(TEnding::Unended, fCounts.LastByte);
    fAfterCr = false;
    fLastCrCounted = false;
    fAis.Finish();
}

void TLinkAnalysis::Reset() {
    // The cache is emptied before the map is cleared, because its pointers into the map would
    // otherwise dangle.
    fCached = 0;
    fKeys.clear();
    fOther = TKey{};
    fOther.Figures.Key = kOtherKey;
    fAis.Reset();
    fCounts = TLinkFigures{};
    fLine.clear();
    fLineLength = 0;
    fAfterCr = false;
    fLastCrCounted = false;
    fLastLineEnd = kNoTime;
    fLongestSilence = -1;
}

TSentenceFigures TLinkAnalysis::FiguresOf(const TKey& key, std::int64_t now) {
    TSentenceFigures figures = key.Figures;
    if (key.First == kNoTime) return figures;
    if (figures.Count >= 2 && key.Last > key.First) {
        // The mean interval is the span divided by the gaps: 3 sightings at 0 and 2,000,000 µs
        // give 1.0 s. Sightings that all share one time report 0.
        figures.MeanIntervalS = Seconds(key.Last - key.First).value() / static_cast<double>(figures.Count - 1);
        figures.WorstIntervalS = Seconds(key.Worst);
    } else if (figures.Count >= 2) {
        figures.MeanIntervalS = 0.0;
        figures.WorstIntervalS = 0.0;
    }
    if (now == kNoTime) return figures;
    std::int64_t first = INT64_MAX, last = INT64_MIN;
    std::uint64_t inWindow = 0;
    for (std::int64_t t : key.Recent) {
        // Only times in [now - kRateWindow, now] count. 5 such times spanning 2 s give 4 / 2 = 2
        // Hz.
        if (t > now || now - t > kRateWindow) continue;
        ++inWindow;
        first = std::min(first, t);
        last = std::max(last, t);
    }
    if (inWindow >= 2 && last > first)
        figures.RateHz = static_cast<double>(inWindow - 1) * 1e6 / static_cast<double>(last - first);
    return figures;
}

TLinkFigures TLinkAnalysis::Figures(std::int64_t now) {
    // AIS state is expired to `now` first, so its figures match the time of this report.
    fAis.Expire(now);
    TLinkFigures figures = fCounts;
    figures.Now = now;
    figures.LongestSilenceS = Seconds(fLongestSilence);
    figures.Keys.reserve(fKeys.size());
    for (const auto& [name, key] : fKeys) figures.Keys.push_back(FiguresOf(key, now));
    std::sort(figures.Keys.begin(), figures.Keys.end(),
              [](const TSentenceFigures& a, const TSentenceFigures& b) { return a.Key < b.Key; });
    figures.Other = FiguresOf(fOther, now);
    figures.Ais = fAis.Figures();
    return figures;
}
