// A relay for end-to-end tests of resumed transfers: it stands between a
// sender and the receiver's link port and breaks the link once inside the
// first mail's blocks; and a mail text that does not compress to nothing.
#pragma once
#include <atomic>
#include <mutex>
#include <random>
#include <thread>

#include "e2e/e2e.h"

// A TCP relay from its own loopback port to `target`, one connection at a
// time. In the first connection whose caller sends blocks it passes
// `cut_after` bytes from the first SOH on and then closes both sides; later
// connections pass everything. What each caller sent is kept.
class CuttingProxy {
public:
    int port = 0;

    CuttingProxy(int target, size_t cut_after) : target_(target), cut_after_(cut_after)
    {
        lfd_ = listen_socket(SOCK_STREAM, port);
        thread_ = std::thread([this] { run(); });
    }
    ~CuttingProxy()
    {
        stop_ = true;
        thread_.join();
        close(lfd_);
    }
    CuttingProxy(const CuttingProxy &) = delete;
    CuttingProxy &operator=(const CuttingProxy &) = delete;

    bool cut() const { return cut_; }
    // The bytes the caller sent in connection n (0 the first), "" when none.
    std::string sent(size_t n) const
    {
        std::lock_guard<std::mutex> l(mutex_);
        return n < sent_.size() ? sent_[n] : "";
    }

private:
    int target_, lfd_ = -1;
    size_t cut_after_;
    std::atomic<bool> stop_{false}, cut_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> sent_;

    void run()
    {
        while (!stop_) {
            pollfd p{lfd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            int c = accept(lfd_, nullptr, nullptr);
            if (c < 0)
                continue;
            int s = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons((uint16_t)target_);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(s, (sockaddr *)&a, sizeof a) == 0)
                relay(c, s);
            close(c);
            close(s);
        }
    }
    // Passes bytes both ways until either side ends, the test ends or the cut.
    void relay(int c, int s)
    {
        size_t n;
        {
            std::lock_guard<std::mutex> l(mutex_);
            n = sent_.size();
            sent_.emplace_back();
        }
        bool cutting = !cut_;
        size_t soh = std::string::npos;   // where the blocks start in what the caller sent
        char buf[4096];
        while (!stop_) {
            pollfd p[2] = {{c, POLLIN, 0}, {s, POLLIN, 0}};
            if (poll(p, 2, 50) <= 0)
                continue;
            if (p[1].revents) {
                ssize_t got = recv(s, buf, sizeof buf, 0);
                if (got <= 0 || send(c, buf, (size_t)got, MSG_NOSIGNAL) != got)
                    return;
            }
            if (p[0].revents) {
                ssize_t got = recv(c, buf, sizeof buf, 0);
                if (got <= 0)
                    return;
                // Up to the cut: what the caller sent from its first SOH on
                // reaches `cut_after_` bytes.
                std::lock_guard<std::mutex> l(mutex_);
                std::string &all = sent_[n];
                size_t before = all.size();
                all.append(buf, (size_t)got);
                if (cutting && soh == std::string::npos)
                    soh = all.find('\x01');
                bool cutnow = cutting && soh != std::string::npos && all.size() - soh >= cut_after_;
                if (cutnow)
                    all.resize(soh + cut_after_);
                size_t pass = all.size() - before;
                if (send(s, buf, pass, MSG_NOSIGNAL) != (ssize_t)pass)
                    return;
                if (cutnow) {
                    cut_ = true;
                    return;
                }
            }
        }
    }
};

// Text that LZHUF cannot squeeze much: lines of pseudo-random words from a
// fixed seed, at least `bytes` long with CR LF line ends. Its lines.
inline std::vector<std::string> random_text(size_t bytes)
{
    std::mt19937 gen(29);
    std::uniform_int_distribution<int> letter('a', 'z'), length(1, 9);
    std::vector<std::string> lines;
    size_t total = 0;
    while (total < bytes) {
        std::string line;
        while (line.size() < 66) {
            int n = length(gen);
            for (int i = 0; i < n; i++)
                line += (char)letter(gen);
            line += ' ';
        }
        line.pop_back();
        total += line.size() + 2;
        lines.push_back(line);
    }
    return lines;
}

inline std::string joined(const std::vector<std::string> &lines, const std::string &end)
{
    std::string s;
    for (const std::string &l : lines)
        s += l + end;
    return s;
}

inline std::string lower(std::string s)
{
    for (char &c : s)
        c = (char)tolower((unsigned char)c);
    return s;
}

// The offset text of the first header block (SOH, length, title, NUL,
// offset, NUL) among the bytes a sender sent; "" when there is none.
inline std::string header_offset(const std::string &sent)
{
    size_t soh = sent.find('\x01');
    if (soh == std::string::npos || soh + 2 > sent.size())
        return "";
    size_t len = (unsigned char)sent[soh + 1];
    std::string payload = sent.substr(soh + 2, len);
    size_t nul = payload.find('\0');
    if (nul == std::string::npos)
        return "";
    return payload.substr(nul + 1, payload.find('\0', nul + 1) - nul - 1);
}

