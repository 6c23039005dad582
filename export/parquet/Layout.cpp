/*
 * Walks a finished Parquet file the way a reader does, from the tail inwards: magic and footer
 * length, then the footer's Thrift struct, then each row group's column chunks page by page. The
 * footer's claims are held against what the page headers say, and row counts are added up on the
 * way to be compared with the file's total. Each step relies on the bounds the one before it
 * established, so the order of the checks matters. The first mismatch ends the walk with a reason;
 * page bodies are skipped by their size and not looked into.
 */
#include "export/parquet/Layout.h"

#include "export/parquet/Thrift.h"
#include "host/Utf8.h"

namespace dezparquet {

namespace {

// The caller picks a fallback that its own range check will refuse: a missing page size becomes
// -1, a missing index length 0.
int64_t IntField(const CompactValue &s, int16_t id, int64_t otherwise) {
  const CompactValue *v = s.Child(id);
  return v != nullptr ? v->integer : otherwise;
}

// IndexAt: the Thrift struct at [offset, offset + length) of the file parses, and fills it exactly.
bool IndexAt(std::string_view file, int64_t offset, int64_t length, std::string *why, const char *what) {
  // Offsets below 4 would lie in the leading magic. The length is compared with what remains after
  // the offset, so no sum can overflow: in a file of 100 bytes, offset 90 with length 20 fails
  // because 20 > 10.
  if (offset < 4 || length <= 0 || static_cast<uint64_t>(offset) > file.size() ||
      static_cast<uint64_t>(length) > file.size() - static_cast<uint64_t>(offset)) {
    *why = std::string(what) + " outside the file";
    return false;
  }
  CompactValue index;
  size_t used = 0;
  if (!ReadCompactStruct(file.substr(static_cast<size_t>(offset), static_cast<size_t>(length)), &index, &used) ||
      used != static_cast<size_t>(length)) {
    *why = std::string(what) + " does not parse";
    return false;
  }
  return true;
}

// Utf8Strings: the field `id` of every struct of `list`, where there is one, is UTF-8 (Thrift's strings
// are; readers refuse names that are not).
bool Utf8Strings(const CompactValue *list, int16_t id) {
  // The key-value list is optional in the footer, so an absent list passes.
  if (list == nullptr) return true;
  for (const CompactValue &element : list->children) {
    const CompactValue *text = element.Child(id);
    if (text != nullptr && dezhost::Utf8ValidPrefix(text->bytes) != text->bytes.size()) return false;
  }
  return true;
}

}  // namespace

bool CheckLayout(std::string_view file, Layout *layout, std::string *why) {
  *layout = Layout{};
  // 12 bytes are two magics and the 4-byte footer length; the subtractions of 8 and 12 below need
  // this minimum.
  if (file.size() < 12 || file.substr(0, 4) != "PAR1" || file.substr(file.size() - 4) != "PAR1") {
    *why = "no PAR1 magic at both ends";
    return false;
  }
  // The length is little-endian and sits just before the closing magic: bytes 2C 01 00 00 give 44
  // + 256 = 300.
  const auto *tail = reinterpret_cast<const unsigned char *>(file.data() + file.size() - 8);
  const uint64_t footerLength =
      uint64_t{tail[0]} | uint64_t{tail[1]} << 8 | uint64_t{tail[2]} << 16 | uint64_t{tail[3]} << 24;
  if (footerLength > file.size() - 12) {
    *why = "footer length past the start of the file";
    return false;
  }
  const std::string_view footer = file.substr(file.size() - 8 - footerLength, footerLength);
  CompactValue meta;
  size_t used = 0;
  if (!ReadCompactStruct(footer, &meta, &used) || used != footer.size()) {
    *why = "footer does not parse as one struct";
    return false;
  }
  const CompactValue *schema = meta.Child(2);
  const CompactValue *groups = meta.Child(4);
  // Only presence and list type are required here. An empty schema is refused because the root is
  // subtracted below, while an empty list of row groups is a valid file without records.
  if (meta.Child(1) == nullptr || schema == nullptr || schema->type != CompactType::kList || schema->children.empty() ||
      meta.Child(3) == nullptr || groups == nullptr || groups->type != CompactType::kList) {
    *why = "footer lacks version, schema, num_rows or row_groups";
    return false;
  }
  const CompactValue *keyValues = meta.Child(5);
  const CompactValue *createdBy = meta.Child(6);
  if (!Utf8Strings(schema, 4) || !Utf8Strings(keyValues, 1) || !Utf8Strings(keyValues, 2) ||
      (createdBy != nullptr && dezhost::Utf8ValidPrefix(createdBy->bytes) != createdBy->bytes.size())) {
    *why = "a name, key-value or created_by that is not UTF-8";
    return false;
  }
  // The layout is filled during the walk, so after a later failure its counts may be partial.
  layout->rows = IntField(meta, 3, 0);
  layout->columns = static_cast<int64_t>(schema->children.size()) - 1;
  layout->rowGroups = static_cast<int64_t>(groups->children.size());
  int64_t rows = 0;
  // The footer starts here, and column chunks must end at or before it.
  const uint64_t dataEnd = file.size() - 8 - footerLength;
  for (const CompactValue &group : groups->children) {
    const CompactValue *chunks = group.Child(1);
    if (chunks == nullptr || static_cast<int64_t>(chunks->children.size()) != layout->columns) {
      *why = "a row group without a chunk for every column";
      return false;
    }
    const int64_t groupRows = IntField(group, 3, -1);
    rows += groupRows;
    for (const CompactValue &chunk : chunks->children) {
      const CompactValue *md = chunk.Child(3);
      if (md == nullptr) {
        *why = "a column chunk without metadata";
        return false;
      }
      const int64_t values = IntField(*md, 5, -1);
      const int64_t compressed = IntField(*md, 7, -1);
      const int64_t dictionaryOffset = IntField(*md, 11, -1);
      const int64_t dataOffset = IntField(*md, 9, -1);
      // A dictionary page comes before the data pages, so the chunk begins there when it has one.
      const int64_t start = dictionaryOffset >= 0 ? dictionaryOffset : dataOffset;
      if (values != groupRows || start < 4 || compressed < 0 || static_cast<uint64_t>(start) > dataEnd ||
          static_cast<uint64_t>(compressed) > dataEnd - static_cast<uint64_t>(start)) {
        *why = "a column chunk outside the data, or with a count other than its row group's";
        return false;
      }
      int64_t pageValues = 0;
      bool seenData = false;
      uint64_t at = static_cast<uint64_t>(start);
      const uint64_t end = at + static_cast<uint64_t>(compressed);
      while (at < end) {
        CompactValue header;
        size_t headerBytes = 0;
        // The header is parsed from this chunk's bytes alone, so it cannot run on into the next
        // chunk.
        if (!ReadCompactStruct(file.substr(at, end - at), &header, &headerBytes)) {
          *why = "a page header does not parse";
          return false;
        }
        const int64_t type = IntField(header, 1, -1);
        const int64_t size = IntField(header, 3, -1);
        if (size < 0 || static_cast<uint64_t>(size) > end - at - headerBytes) {
          *why = "a page runs past its column chunk";
          return false;
        }
        // The chunk's offsets name its pages: the dictionary page first, where there is one, then the
        // first data page.
        const bool first = at == static_cast<uint64_t>(start);
        // The first page must be a dictionary page exactly when the footer gives a dictionary
        // offset, and no later page may be one.
        if ((first && (type == 2) != (dictionaryOffset >= 0)) || (!first && type == 2)) {
          *why = "a column chunk's dictionary_page_offset does not point at its one dictionary page";
          return false;
        }
        if (type == 0 && !seenData && at != static_cast<uint64_t>(dataOffset)) {
          *why = "a column chunk's data_page_offset does not point at its first data page";
          return false;
        }
        if (type == 0) {
          const CompactValue *dp = header.Child(5);
          if (dp == nullptr) {
            *why = "a data page without its DataPageHeader";
            return false;
          }
          // Nulls are included in this count, since the chunk's total has to equal the row group's
          // rows.
          pageValues += IntField(*dp, 1, 0);
          seenData = true;
          ++layout->dataPages;
        } else if (type == 2) {
          if (header.Child(7) == nullptr) {
            *why = "a dictionary page without its DictionaryPageHeader";
            return false;
          }
          ++layout->dictionaryPages;
        }
        // The size check above keeps this at or before the chunk's end: a page at 4 with a 20-byte
        // header and 80 bytes of body puts the next one at 104.
        at += headerBytes + static_cast<uint64_t>(size);
      }
      if (pageValues != values) {
        *why = "the pages of a column chunk hold another count of values than it claims";
        return false;
      }
      // The offset's presence alone calls for the check, so an index given without its length is
      // refused.
      if (chunk.Child(4) != nullptr &&
          !IndexAt(file, IntField(chunk, 4, 0), IntField(chunk, 5, 0), why, "an offset index")) {
        return false;
      }
      if (chunk.Child(6) != nullptr &&
          !IndexAt(file, IntField(chunk, 6, 0), IntField(chunk, 7, 0), why, "a column index")) {
        return false;
      }
    }
  }
  if (rows != layout->rows) {
    *why = "num_rows is not the sum of the row groups' rows";
    return false;
  }
  return true;
}

}  // namespace dezparquet
