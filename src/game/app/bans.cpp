/*
 * Keeps the server's ban list in memory and mirrors it as text lines under one preferences key.
 * The constructor loads that key, and a change made through Add, Remove or List rewrites it whole
 * and flushes the store. Addresses are normalised both when stored and when looked up, so two
 * spellings of one address meet in a plain string compare. Times are Unix seconds, with 0 for a
 * ban that does not end.
 */
#include "game/app/bans.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>

#include "engine/preferences.h"
#include "engine/text.h"

namespace vantor::game {

namespace {

// One line per ban: address|until|reason. Reasons lose control characters, so lines stay lines.
std::string Clean(const std::string& text, size_t max) {
    std::string out;
    for (char c : text) {
        if (out.size() >= max) break;
        // The cast keeps bytes of 0x80 and up from counting as negative, and so as control
        // characters, where char is signed.
        out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
    }
    return out;
}

}  // namespace

BanList::BanList(Preferences& store) : store_(store) { Load(); }

int64_t BanList::Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Parses the text and prints it again, so 2001:DB8:0:0:0:0:0:1 becomes 2001:db8::1.
std::string BanList::NormaliseAddress(const std::string& text) {
    if (text.empty() || text.size() > 64) return {};
    char buf[INET6_ADDRSTRLEN] = {};
    unsigned char raw[16];
    if (inet_pton(AF_INET, text.c_str(), raw) == 1) return inet_ntop(AF_INET, raw, buf, sizeof buf) ? buf : "";
    if (inet_pton(AF_INET6, text.c_str(), raw) == 1) return inet_ntop(AF_INET6, raw, buf, sizeof buf) ? buf : "";
    return {};
}

void BanList::Load() {
    bans_.clear();
    std::string text = store_.GetString(kKey);
    size_t pos = 0;
    while (pos < text.size() && bans_.size() < kMaxBans) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        size_t a = line.find('|');
        size_t b = a == std::string::npos ? a : line.find('|', a + 1);
        if (b == std::string::npos) continue;  // a damaged line is skipped, not fatal
        Ban ban;
        ban.address = NormaliseAddress(line.substr(0, a));
        int64_t until = 0;
        if (ban.address.empty() || !ParseInt64(std::string_view(line).substr(a + 1, b - a - 1), until) || until < 0)
            continue;
        ban.until = until;
        ban.reason = Clean(line.substr(b + 1), kMaxReason);
        bans_.push_back(std::move(ban));
    }
}

void BanList::Save() {
    std::string text;
    for (const Ban& b : bans_) text += b.address + "|" + std::to_string(b.until) + "|" + b.reason + "\n";
    store_.SetString(kKey, text);
    store_.Flush();
}

bool BanList::Add(Ban ban) {
    ban.address = NormaliseAddress(ban.address);
    if (ban.address.empty()) return false;
    ban.reason = Clean(ban.reason, kMaxReason);
    auto it = std::find_if(bans_.begin(), bans_.end(), [&](const Ban& b) { return b.address == ban.address; });
    // Replacing comes before the size check, so an existing ban can still be changed when the list
    // is full.
    if (it != bans_.end()) *it = std::move(ban);
    else if (bans_.size() >= kMaxBans) return false;
    else bans_.push_back(std::move(ban));
    Save();
    return true;
}

bool BanList::Remove(const std::string& address) {
    std::string a = NormaliseAddress(address);
    auto it = std::find_if(bans_.begin(), bans_.end(), [&](const Ban& b) { return b.address == a; });
    if (a.empty() || it == bans_.end()) return false;
    bans_.erase(it);
    Save();
    return true;
}

const Ban* BanList::Find(const std::string& address, int64_t now) const {
    std::string a = NormaliseAddress(address);
    if (a.empty()) return nullptr;
    for (const Ban& b : bans_)
        if (b.address == a && (b.until == 0 || b.until > now)) return &b;
    return nullptr;
}

std::vector<Ban> BanList::List(int64_t now) {
    size_t before = bans_.size();
    // The same edge as in Find: a ban until 1000 no longer holds at 1000. Find skips expired bans
    // without dropping them, so they stay stored until this runs.
    std::erase_if(bans_, [&](const Ban& b) { return b.until != 0 && b.until <= now; });
    if (bans_.size() != before) Save();
    return bans_;
}

}  // namespace vantor::game
