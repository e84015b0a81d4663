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
        inWord = true;
        if (c == '\'') {
            std::size_t close = text.find('\'', i + 1);
            if (close == std::string::npos) {
                return std::nullopt;
            }
            word.append(text, i + 1, close - i - 1);
            i = close;
        } else if (c == '"') {
            bool closed = false;
            for (++i; i < n; ++i) {
                if (text[i] == '"') {
                    closed = true;
                    break;
                }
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

}  // namespace sorbel::driver
