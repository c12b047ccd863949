/*
 * Pulls the score's XML out of a zip archive held in memory. readMxl opens the bytes through
 * libzip, looks up the score's path in the container entry, and searches the entry names when that
 * yields no path. readEntry serves both the container and the score: it returns false for an
 * absent entry and throws for one that cannot be unpacked.
 */
#include "import/mxl_archive.h"

#include <zip.h>

#include <memory>
#include <pugixml.hpp>

#include "import/import_error.h"

namespace sonvaro::import {

namespace {

// zip_discard closes the archive without writing anything back. unique_ptr does not call this for
// a null handle, so a failed open needs its own cleanup in readMxl.
struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

// The whole of one entry; nothing when it is not there.
bool readEntry(zip_t* archive, const std::string& name, std::string& out) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    // Absence has to stay a plain false, because readMxl can go on without a container; failures
    // past this point throw.
    if (zip_stat(archive, name.c_str(), 0, &stat) != 0) return false;
    zip_file_t* file = zip_fopen(archive, name.c_str(), 0);
    if (file == nullptr) throw ImportError("cannot unpack " + name + " from the archive");
    out.clear();
    char buffer[65536];
    for (;;) {
        // zip_fread returns 0 at the end and a negative number on an error, so the entry's size
        // need not be known beforehand.
        const zip_int64_t got = zip_fread(file, buffer, sizeof buffer);
        if (got < 0) {
            zip_fclose(file);
            throw ImportError("cannot unpack " + name + " from the archive (damaged)");
        }
        if (got == 0) break;
        out.append(buffer, static_cast<std::size_t>(got));
    }
    zip_fclose(file);
    return true;
}

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

MxlScore readMxl(const std::vector<unsigned char>& bytes) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves the buffer with the caller: libzip reads from `bytes` directly, so they must
    // outlive the archive handle.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) throw ImportError("cannot read the archive");
    Archive archive(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!archive) {
        // A failed open leaves the source with the caller, while a successful one hands it to the
        // archive; freeing it after success would free it twice.
        zip_source_free(source);
        zip_error_fini(&error);
        throw ImportError("not a compressed MusicXML file: no zip archive");
    }
    zip_error_fini(&error);

    MxlScore out;
    std::string container;
    if (readEntry(archive.get(), "META-INF/container.xml", container)) {
        pugi::xml_document doc;
        if (doc.load_buffer(container.data(), container.size())) {
            const pugi::xml_node root = doc.select_node("/container/rootfiles/rootfile[@full-path]").node();
            if (root) out.name = root.attribute("full-path").value();
        }
        if (out.name.empty())
            out.note =
                "the archive's META-INF/container.xml is not well-formed: its one score file read instead";
    } else {
        out.note = "the archive has no META-INF/container.xml: its one score file read instead";
    }
    if (out.name.empty()) {
        std::vector<std::string> scores;
        const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
        for (zip_int64_t i = 0; i < count; ++i) {
            const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), 0);
            if (name == nullptr) continue;
            const std::string entry = name;
            // The container itself ends in ".xml" and would otherwise count as a score.
            if (entry.rfind("META-INF/", 0) == 0) continue;
            if (endsWith(entry, ".xml") || endsWith(entry, ".musicxml")) scores.push_back(entry);
        }
        if (scores.empty()) throw ImportError("the archive holds no MusicXML score");
        if (scores.size() > 1)
            throw ImportError("the archive's container cannot be read and it holds " +
                              std::to_string(scores.size()) + " XML files: which is the score is unknown");
        out.name = scores.front();
        out.note += " (" + out.name + ")";
    }
    if (!readEntry(archive.get(), out.name, out.xml))
        throw ImportError("the archive holds no score " + out.name + " (named in its container)");
    return out;
}

}  // namespace sonvaro::import
