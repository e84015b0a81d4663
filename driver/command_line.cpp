/*
 * Turns one argument string into words under two conventions, POSIX shell words and the Windows
 * run-time's splitting, and builds Windows command lines from words. Each splitter walks the text
 * once, keeping the word in progress and a flag for whether one has started, so an empty quoted
 * pair still yields an empty word. quoteWindowsArgument produces text that the Windows rules split
 * back into the same word, and windowsCommandLine joins such words after the quoted program.
 */
#include "driver/command_line.h"

namespace sorbel::driver {

std::optional<std::vector<std::string>> splitArguments(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord) {
                words.push_back(std::move(word));
                word.clear();
                inWord = false;
            }
            continue;
        }
        // The flag is set before any quote is handled, so '' or "" counts as a word: "a '' b"
        // gives three words, the middle one empty.
        inWord = true;
        if (c == '\'') {
            std::size_t close = text.find('\'', i + 1);
            if (close == std::string::npos) {
                return std::nullopt;
            }
            // Everything between single quotes is copied as is, backslashes included. i then moves
            // to the closing quote, and the loop's increment steps past it.
            word.append(text, i + 1, close - i - 1);
            i = close;
        } else if (c == '"') {
            bool closed = false;
            for (++i; i < n; ++i) {
                if (text[i] == '"') {
                    closed = true;
                    break;
                }
                // A backslash before any other character stays in the word: "a\nb" inside double
                // quotes keeps both the backslash and the n.
                if (text[i] == '\\' && i + 1 < n &&
                    (text[i + 1] == '"' || text[i + 1] == '\\' || text[i + 1] == '$' || text[i + 1] == '`')) {
                    ++i;
                }
                word.push_back(text[i]);
            }
            if (!closed) {
                return std::nullopt;
            }
        } else if (c == '\\' && i + 1 < n) {
            // A backslash that is the very last character has nothing to quote, so it falls to the
            // final branch and is kept.
            word.push_back(text[++i]);
        } else {
            word.push_back(c);
        }
    }
    if (inWord) {
        words.push_back(std::move(word));
    }
    return words;
}

std::optional<std::vector<std::string>> splitWindowsArguments(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    int quotes = 0;  // as the system counts them: odd while quoting
    std::size_t backslashes = 0;
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const char c = text[i];
        if ((c == ' ' || c == '\t') && quotes == 0) {
            if (inWord) {
                words.push_back(std::move(word));
                word.clear();
                inWord = false;
            }
            backslashes = 0;
            ++i;
            continue;
        }
        inWord = true;
        if (c == '\\') {
            // Backslashes go into the word as they come. Only a following quote decides how many
            // are taken back out.
            word.push_back(c);
            ++backslashes;
            ++i;
        } else if (c == '"') {
            if (backslashes % 2 == 0) {
                // An even run before a quote: with four backslashes, two are removed, leaving two,
                // and the quote opens or closes quoting.
                word.resize(word.size() - backslashes / 2);
                ++quotes;
            } else {
                // An odd run: with three backslashes, 3/2 + 1 = 2 are removed, leaving one
                // backslash, followed by a literal quote.
                word.resize(word.size() - backslashes / 2 - 1);
                word.push_back('"');
            }
            backslashes = 0;
            // A run of quotes: every third is a literal one.
            for (++i; i < n && text[i] == '"'; ++i) {
                if (++quotes == 3) {
                    word.push_back('"');
                    quotes = 0;
                }
            }
            // A count of 2 means quoting was opened and closed again, so x""y gives the single
            // word xy with quoting off.
            if (quotes == 2) quotes = 0;
        } else {
            word.push_back(c);
            backslashes = 0;
            ++i;
        }
    }
    // A quote still open at the end rejects the whole text instead of returning a partial word.
    if (quotes != 0) return std::nullopt;
    if (inWord) words.push_back(std::move(word));
    return words;
}

std::string quoteWindowsArgument(const std::string& word) {
    // Words with no blank, newline, vertical tab or quote pass through unchanged. Their
    // backslashes need no doubling because no quote follows them.
    if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string::npos) {
        return word;
    }
    std::string out = "\"";
    // The loop visits each character and then once more past the end, where the trailing
    // backslashes are written before breaking.
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        while (i < word.size() && word[i] == '\\') {
            ++i;
            ++backslashes;
        }
        if (i == word.size()) {
            // They precede the closing quote.
            out.append(backslashes * 2, '\\');
            break;
        }
        if (word[i] == '"') {
            // n backslashes before a quote become 2n+1, so splitting gives back n backslashes and
            // a literal quote: a"b becomes "a\"b".
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        out.push_back(word[i]);
    }
    out.push_back('"');
    return out;
}

std::string windowsCommandLine(const std::string& program, const std::vector<std::string>& words) {
    // The program path is put between quotes with no escaping at all.
    std::string line = "\"" + program + "\"";
    for (const auto& word : words) {
        line += ' ';
        line += quoteWindowsArgument(word);
    }
    return line;
}

}  // namespace sorbel::driver
