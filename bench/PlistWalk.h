// The floors' walk of a libplist tree: every value visited, its keys, texts and
// bytes copied out as libplist hands them to a reader. With decodeArchives, bytes
// that hold a binary property list (the keyed archives nested in the saved list)
// are parsed and walked as well.
#pragma once

#include <plist/plist.h>

#include <QtGlobal>

#include <cstdlib>
#include <cstring>

inline qint64 visitPlist(plist_t node, bool decodeArchives = false)
{
    qint64 sum = 0;
    switch (plist_get_node_type(node)) {
    case PLIST_DICT: {
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char *key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key, &value);
            if (!value) break;
            sum += qint64(std::strlen(key)) + visitPlist(value, decodeArchives);
            std::free(key);
        }
        std::free(it);
        break;
    }
    case PLIST_ARRAY:
        for (uint32_t i = 0; i < plist_array_get_size(node); ++i) sum += visitPlist(plist_array_get_item(node, i), decodeArchives);
        break;
    case PLIST_STRING: {
        char *text = nullptr;
        plist_get_string_val(node, &text);
        sum += qint64(std::strlen(text));
        std::free(text);
        break;
    }
    case PLIST_DATA: {
        char *bytes = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        sum += qint64(length);
        if (decodeArchives && length > 8 && std::memcmp(bytes, "bplist00", 8) == 0) {
            plist_t archive = nullptr;
            plist_from_bin(bytes, uint32_t(length), &archive);
            if (archive) sum += visitPlist(archive, true);
            plist_free(archive);
        }
        std::free(bytes);
        break;
    }
    default:
        sum += 1;
    }
    return sum;
}
