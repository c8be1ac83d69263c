// Drives the match-making client with the game's requests and random answers of the service in
// random order: well-formed answers to real or made-up request ids, arbitrary bytes, the link
// connecting, dropping and refusing to open. Every request must be answered exactly once, and
// only from Poll().
// Input: records of [op u8][arg u8][length u8][bytes].
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "matchmaking/matchmaking_client.h"
#include "matchmaking/protocol.h"
#include "matchmaking/scripted_link.h"

using namespace vantor;
using namespace vantor::matchmaking;

namespace {

// Traps rather than using assert, so the checks also hold in builds that define NDEBUG.
void Check(bool ok) {
    if (!ok) __builtin_trap();
}

// Counts the answers to each request. Callbacks hold a pointer to this object, so none may run
// after it is gone. It is destroyed before the client, which is why the run ends by draining the
// client and checking that nothing is pending.
struct Tally {
    std::vector<int> answers;  // per request, in the order issued
    bool inPoll = false;
    std::function<void()> Slot() {
        size_t i = answers.size();
        answers.push_back(0);
        // The index is captured, not a reference to the counter, because later push_back calls may
        // move the vector's storage.
        return [this, i] {
            Check(inPoll);
            ++answers[i];
            // Traps on the second answer itself, while the call that gave it is still on the
            // stack.
            Check(answers[i] == 1);
        };
    }
};

// A start past the end gives an empty text, so callers can use fixed offsets on short records.
std::string Text(const std::vector<uint8_t>& b, size_t from, size_t n) {
    std::string s;
    for (size_t i = from; i < b.size() && s.size() < n; ++i) s.push_back(static_cast<char>(b[i]));
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto owned = std::make_unique<ScriptedLink>();
    // The client takes ownership of the link. This raw pointer is kept to script arrivals and
    // inspect what was sent, and is valid only while the client holds the link.
    ScriptedLink* link = owned.get();
    EnetMatchmakingClient client("127.0.0.1", 7700, ClientOptions{5000, 10000}, std::move(owned));
    Tally tally;
    // The flag is up only around Poll(), so a callback run straight from a request call or from
    // Stop() traps.
    auto poll = [&] {
        tally.inPoll = true;
        client.Poll();
        tally.inPoll = false;
    };
    auto arrive = [&](std::vector<uint8_t> bytes) {
        link->arrivals.push_back({Link::Event::Received, 0, std::move(bytes), 0});
    };

    size_t pos = 0;
    while (pos + 3 <= size) {
        uint8_t op = data[pos], arg = data[pos + 1];
        // A length beyond the input is cut to what is left: with 3 bytes remaining after the head,
        // a length byte of 200 gives 3. A truncated last record therefore still runs.
        size_t len = std::min<size_t>(data[pos + 2], size - pos - 3);
        std::vector<uint8_t> bytes(data + pos + 3, data + pos + 3 + len);
        pos += 3 + len;
        uint32_t rid = arg % 24;  // ids the client handed out, and some it did not
        switch (op % 12) {
            case 0: {
                auto done = tally.Slot();
                client.CreateMatch({Text(bytes, 0, 80), arg, true, Text(bytes, 1, 140), "", "", 0, 0},
                                   [done](bool, const std::string&, const net::MatchInfo&) { done(); });
                break;
            }
            case 1: {
                auto done = tally.Slot();
                client.ListMatches({0, arg, Text(bytes, 0, 70), true, 0, 0},
                                   [done](bool, const std::string&, const std::vector<net::MatchSummary>&) { done(); });
                break;
            }
            case 2: {
                auto done = tally.Slot();
                client.JoinMatch({arg, Text(bytes, 0, 140), "", "", 0, 0},
                                 [done](bool, const std::string&, const net::MatchInfo&) { done(); });
                break;
            }
            case 3: {
                auto done = tally.Slot();
                client.DropConnection(arg, [done](bool, const std::string&) {
                    done();
                });
                break;
            }
            case 4: link->arrivals.push_back({Link::Event::Connected, 0, {}, 0}); break;
            case 5: link->arrivals.push_back({Link::Event::Disconnected, 0, {}, arg}); break;
            case 6: arrive(EncodeStatus(MsgType::HelloAnswer, {0, (arg & 1) != 0, Text(bytes, 0, 200)})); break;
            case 7: {
                net::MatchInfo m{arg, 2, 0, Text(bytes, 0, 64), 7700, Text(bytes, 1, 64)};
                // Bit 0 of arg picks the kind of answer and bit 1 success or failure, so an answer
                // may also name a request of another kind.
                arrive(EncodeAnswer(arg & 1 ? MsgType::JoinAnswer : MsgType::CreateAnswer,
                                    {rid, (arg & 2) != 0, Text(bytes, 2, 200), m}));
                break;
            }
            case 8: {
                ListAnswerMsg l{rid, (arg & 1) != 0, "", {}};
                // Up to seven matches, each name starting one byte later, so names differ and turn
                // empty once i passes the end of the bytes.
                for (size_t i = 0; i < len % 8; ++i) l.matches.push_back({i, Text(bytes, i, 64), 1, 4, (i & 1) != 0});
                arrive(Encode(l));
                break;
            }
            case 9:
                arrive(EncodeStatus(arg & 1 ? MsgType::DropAnswer : MsgType::Error,
                                    {rid, (arg & 2) != 0, Text(bytes, 0, 200)}));
                break;
            case 10: arrive(std::move(bytes)); break;
            default:
                // With arg 3 the client stops and later opens fail. An arg with bit 1 clear lets
                // opens succeed again.
                if (arg & 1) client.Stop();
                link->failOpen = (arg & 2) != 0;
                break;
        }
        poll();
        for (const auto& s : link->sent) Check(!s.data.empty() && s.data.size() <= kMaxControlMessage);
        // Cleared so that the next record checks only its own messages.
        link->sent.clear();
    }
    // Stopping answers whatever is left.
    client.Stop();
    // Stop() alone may not run callbacks, so the remaining answers need this last Poll().
    poll();
    Check(client.pending() == 0);
    // Doubles have already trapped in Slot(), so this catches requests that got no answer.
    for (int n : tally.answers) Check(n == 1);
    return 0;
}
