/*
 * Tests the HostEnvironment operations that move files: CopyDir with and without git ignore rules,
 * CopyTarStream unpacking a tar stream into a destination, and GetContainerArchive packing a path
 * into a tar stream. makeTar builds archives in memory with libarchive, and Repository writes git
 * index entries with libgit2. listTar and listTree turn an archive or a directory tree into a set
 * of strings, so each test compares a whole layout in one expectation. The hostile cases check
 * that no entry, link or chain of links makes the unpacker write outside its destination.
 */
#include <archive.h>
#include <archive_entry.h>
#include <filesystem>
#include <git2.h>
#include <set>

#include <gtest/gtest.h>

#include "quern/host/host_environment.h"
#include "support/temp_dir.h"

namespace quern::host {
namespace {

namespace fs = std::filesystem;
using common::Context;

// ---- tar archives -------------------------------------------------------

struct TarEntry {
    // The letter picks how makeTar sets the entry's file type and what it does with body.
    char type;  // 'f' file, 'd' directory, 'l' symbolic link, 'h' hard link
    std::string name;
    std::string body;  // a file's contents, or a link's target
    mode_t mode = 0644;
};

// Writes restricted pax entries into a string through a callback that appends each block and
// reports every byte as taken. Only 'f' entries get a size and data. A link's target comes from
// body, and for 'h' that target is the name of another entry in the archive.
std::string makeTar(const std::vector<TarEntry>& entries) {
    std::string bytes;
    archive* writer = archive_write_new();
    archive_write_set_format_pax_restricted(writer);
    archive_write_open2(
        writer, &bytes, nullptr,
        [](archive*, void* data, const void* block, size_t size) -> la_ssize_t {
            static_cast<std::string*>(data)->append(static_cast<const char*>(block), size);
            return static_cast<la_ssize_t>(size);
        },
        nullptr, nullptr);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_perm(entry, e.mode);
        switch (e.type) {
        case 'd': archive_entry_set_filetype(entry, AE_IFDIR); break;
        case 'l':
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.body.c_str());
            break;
        case 'h':
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, e.body.c_str());
            break;
        default:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.body.size()));
        }
        archive_write_header(writer, entry);
        // A hard link is written as AE_IFREG with no size set, so only real files are followed by
        // data.
        if (e.type == 'f') archive_write_data(writer, e.body.data(), e.body.size());
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    return bytes;
}

// "name" for files, "name -> target" for links, "name/" for directories.
std::set<std::string> listTar(common::Reader& stream) {
    std::string bytes;
    char buffer[4096];
    // Drains the stream until Read fails or returns 0 bytes, because libarchive then reads the
    // whole archive from memory.
    for (auto n = stream.Read(buffer); n && *n > 0; n = stream.Read(buffer)) bytes.append(buffer, *n);
    std::set<std::string> names;
    archive* reader = archive_read_new();
    archive_read_support_format_tar(reader);
    archive_read_open_memory(reader, bytes.data(), bytes.size());
    archive_entry* entry = nullptr;
    while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
        std::string name = archive_entry_pathname(entry);
        if (archive_entry_filetype(entry) == AE_IFLNK) name += std::string(" -> ") + archive_entry_symlink(entry);
        else if (archive_entry_size(entry) > 0) {
            std::string body(static_cast<std::size_t>(archive_entry_size(entry)), '\0');
            archive_read_data(reader, body.data(), body.size());
            name += " = " + body;
        }
        names.insert(name);
    }
    archive_read_free(reader);
    return names;
}

// Every file and link below root: "a/b" or "a/link -> target"; what lies in
// a ".git" directory is left out.
std::set<std::string> listTree(const fs::path& root) {
    std::set<std::string> names;
    // The paths are relative to root. Only symlinks and regular files are recorded, so directories
    // never appear on their own, and a link to a directory is listed as a link and not walked.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        auto relative = it->path().lexically_relative(root).string();
        if (it->path().filename() == ".git") {
            // Stops the walk from entering the ".git" directory, so nothing inside a repository's
            // metadata is listed.
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_symlink()) names.insert(relative + " -> " + fs::read_symlink(it->path()).string());
        else if (it->is_regular_file()) names.insert(relative);
    }
    return names;
}

// ---- git repositories ----------------------------------------------------

class Repository {
public:
    // git_libgit2_init and git_libgit2_shutdown are counted, so each Repository pairs them and two
    // repositories can be open at once. The constructor creates a non-bare repository at dir and
    // opens its index.
    explicit Repository(const fs::path& dir) {
        git_libgit2_init();
        EXPECT_EQ(git_repository_init(&repo_, dir.c_str(), 0), 0);
        EXPECT_EQ(git_repository_index(&index_, repo_), 0);
    }
    ~Repository() {
        git_index_free(index_);
        git_repository_free(repo_);
        git_libgit2_shutdown();
    }
    void Track(const std::string& path) { EXPECT_EQ(git_index_add_bypath(index_, path.c_str()), 0) << path; }
    // Adds a gitlink entry (mode GIT_FILEMODE_COMMIT) with a fixed object id. No commit is made,
    // so this only marks path as a submodule in the index.
    void TrackSubmodule(const std::string& path) {
        git_index_entry entry{};
        entry.mode = GIT_FILEMODE_COMMIT;
        entry.path = path.c_str();
        git_oid_fromstr(&entry.id, "0123456789abcdef0123456789abcdef01234567");
        EXPECT_EQ(git_index_add(index_, &entry), 0);
    }
    // Index changes made by Track and TrackSubmodule stay in memory until this call writes them to
    // disk.
    void Write() { EXPECT_EQ(git_index_write(index_), 0); }

private:
    git_repository* repo_ = nullptr;
    git_index* index_ = nullptr;
};

class HostArchiveTest : public ::testing::Test {
protected:
    void SetUp() override { host = std::make_shared<HostEnvironment>(); }

    // Parent directories are created first so nested names such as "src/build/deep/tracked.txt"
    // can be written in one call.
    void write(const std::string& name, const std::string& content = "x") {
        fs::create_directories((dir.Path() / name).parent_path());
        dir.Write(name, content);
    }

    skerrow::testing::TempDir dir;
    std::shared_ptr<HostEnvironment> host;
};

TEST_F(HostArchiveTest, CopyDirHonoursTheIndexIgnoreRulesAndSubmodules) {
    write("src/.gitignore", "*.log\nbuild/\n");
    write("src/a.txt");
    write("src/untracked.txt");
    write("src/kept.log");  // ignored, but tracked
    write("src/skip.log");  // ignored and untracked
    write("src/build/deep/tracked.txt");
    write("src/build/junk.o");
    fs::create_symlink("a.txt", dir.Path() / "src/link");
    write("src/sub/.gitignore", "*.tmp\n");
    write("src/sub/x.tmp");  // tracked in the submodule
    write("src/sub/y.tmp");
    write("src/sub/z.txt");
    {
        Repository sub(dir.Path() / "src/sub");
        sub.Track("x.tmp");
        sub.Track("z.txt");
        sub.Write();
        Repository repo(dir.Path() / "src");
        for (const auto* path : {".gitignore", "a.txt", "kept.log", "build/deep/tracked.txt", "link"}) repo.Track(path);
        repo.TrackSubmodule("sub");
        repo.Write();
    }

    // Without a trailing slash the source directory itself is placed under dest, so every path
    // starts with "src/".
    auto status = host->CopyDir(dir.File("dest"), dir.File("src"), true)(Context::Background());
    ASSERT_TRUE(status) << status.error().Message();
    EXPECT_EQ(listTree(dir.Path() / "dest"),
              (std::set<std::string>{"src/.gitignore", "src/a.txt", "src/untracked.txt", "src/kept.log",
                                     "src/build/deep/tracked.txt", "src/link -> a.txt", "src/sub/.gitignore",
                                     "src/sub/x.tmp", "src/sub/z.txt"}));
    EXPECT_TRUE(fs::exists(dir.Path() / "dest/src/.git/HEAD"));  // the repository itself comes along

    // A source ending in "/" puts its contents directly in the destination;
    // without the ignore rules everything is taken.
    status = host->CopyDir(dir.File("flat"), dir.File("src") + "/", false)(Context::Background());
    ASSERT_TRUE(status) << status.error().Message();
    // The 12 entries are .gitignore, a.txt, untracked.txt, kept.log, skip.log,
    // build/deep/tracked.txt, build/junk.o, link, sub/.gitignore, sub/x.tmp, sub/y.tmp and
    // sub/z.txt; listTree leaves out both .git directories.
    EXPECT_EQ(listTree(dir.Path() / "flat").size(), 12u);
    EXPECT_TRUE(fs::exists(dir.Path() / "flat/skip.log"));
    EXPECT_TRUE(fs::exists(dir.Path() / "flat/sub/y.tmp"));
}

TEST_F(HostArchiveTest, CopyDirStopsWhenCancelled) {
    write("src/a.txt");
    // The context is cancelled before CopyDir runs, so the copy sees cancellation from its start.
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    cancel();
    auto status = host->CopyDir(dir.File("dest"), dir.File("src"), false)(ctx);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Message(), "copy cancelled");
}

TEST_F(HostArchiveTest, CopyTarStreamUnpacksIntoAFreshDestination) {
    // A file already in dest that the archive does not list must be gone afterwards.
    write("dest/stale");
    // Leading "./" in entry names is dropped ("./top.txt" becomes "top.txt"). The hard link
    // "dir/hard" must come out as a file with run.sh's contents.
    common::StringReader tar(makeTar({
        {'d', "./", ""},
        {'f', "./top.txt", "top"},
        {'f', "dir/run.sh", "#!/bin/sh\n", 0755},
        {'l', "dir/link", "run.sh"},
        {'l', "dir/up", "../dir/./link"},
        {'h', "dir/hard", "dir/run.sh"},
        {'f', "suid", "", 04755},
    }));
    auto status = host->CopyTarStream(Context::Background(), dir.File("dest"), tar);
    ASSERT_TRUE(status) << status.error().Message();
    EXPECT_EQ(listTree(dir.Path() / "dest"), (std::set<std::string>{"top.txt", "dir/run.sh", "dir/link -> run.sh",
                                                                    "dir/up -> ../dir/./link", "dir/hard", "suid"}));
    EXPECT_EQ(dir.Read("dest/dir/hard"), "#!/bin/sh\n");
    EXPECT_EQ(fs::status(dir.Path() / "dest/dir/run.sh").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    // Set-user-ID bits from outside are dropped.
    EXPECT_EQ(fs::status(dir.Path() / "dest/suid").permissions() & fs::perms::set_uid, fs::perms::none);
}

TEST_F(HostArchiveTest, CopyTarStreamRefusesEntriesThatLeaveTheDestination) {
    auto outside = dir.Path() / "outside";
    fs::create_directories(outside / "target");
    // Each case is a separate archive, and every one must be refused. The cases are: ".." in
    // names, an absolute name, writing through a link to an absolute path or to a path outside, a
    // nested link that climbs two levels, a hard link to an outside file, and links that only
    // escape when combined with another link.
    const std::vector<std::vector<TarEntry>> hostile = {
        {{'f', "../evil", "x"}},
        {{'f', "a/../../evil", "x"}},
        {{'f', (outside / "evil").string(), "x"}},
        {{'l', "abs", outside.string()}, {'f', "abs/evil", "x"}},
        {{'l', "up", "../outside"}, {'f', "up/evil", "x"}},
        {{'l', "deep/up", "../../outside"}},
        {{'h', "hard", "../outside/target"}},
        // Chained links: each looks inside on its own text, the second
        // leaves through the first.
        {{'l', "s2", "."}, {'l', "s1", "s2/.."}},
        {{'d', "d", ""}, {'l', "d/s2", ".."}, {'l', "s1", "d/s2/.."}},
        {{'l', "s1", "later/.."}, {'l', "later", "."}},
        // A link that stays inside is kept, but nothing is written through it.
        {{'d', "dir", ""}, {'l', "inner", "dir"}, {'f', "inner/evil", "x"}},
        {{'l', "same", "dir"}, {'f', "same", "x"}},
    };
    for (std::size_t i = 0; i < hostile.size(); ++i) {
        common::StringReader tar(makeTar(hostile[i]));
        // The destination is outside/dest, so the "outside" directory sits right next to it and is
        // where an escaping entry would land.
        auto status = host->CopyTarStream(Context::Background(), (outside / "dest").string(), tar);
        ASSERT_FALSE(status) << "case " << i;
        EXPECT_TRUE(status.error().Contains("refusing to write")) << status.error().Message();
        // A refusal is not enough: none of the four places an escape could reach may have received
        // a file, even from a case refused part way through.
        EXPECT_FALSE(fs::exists(outside / "evil")) << "case " << i;
        EXPECT_FALSE(fs::exists(dir.Path() / "evil")) << "case " << i;
        EXPECT_FALSE(fs::exists(outside / "target/evil")) << "case " << i;
        EXPECT_FALSE(fs::exists(outside / "dest/dir/evil")) << "case " << i;
    }
}

TEST_F(HostArchiveTest, CopyTarStreamFailsCleanlyOnBadInput) {
    // 2048 bytes that form no tar header.
    common::StringReader garbage(std::string(2048, '\x7f'));
    EXPECT_FALSE(host->CopyTarStream(Context::Background(), dir.File("dest"), garbage));

    common::StringReader empty("");
    // An empty stream holds no entries and counts as a successful unpack.
    EXPECT_TRUE(host->CopyTarStream(Context::Background(), dir.File("dest"), empty));

    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    cancel();
    common::StringReader tar(makeTar({{'f', "a", "x"}}));
    auto status = host->CopyTarStream(ctx, dir.File("dest"), tar);
    ASSERT_FALSE(status);
    // This cancellation message is not the same as CopyDir's "copy cancelled".
    EXPECT_EQ(status.error().Message(), "copyTarStream has been cancelled");
}

TEST_F(HostArchiveTest, GetContainerArchivePacksFilesLinksAndDirectories) {
    write("tree/a.txt", "A");
    write("tree/sub/b.txt", "B");
    fs::create_symlink("a.txt", dir.Path() / "tree/link");

    // A directory is packed with names relative to the directory itself, and the symlink is stored
    // as a link.
    auto archive = host->GetContainerArchive(Context::Background(), dir.File("tree"));
    ASSERT_TRUE(archive) << archive.error().Message();
    EXPECT_EQ(listTar(**archive), (std::set<std::string>{"a.txt = A", "sub/b.txt = B", "link -> a.txt"}));

    // A single file is packed under its base name alone, and the "./" in the given path has no
    // effect.
    archive = host->GetContainerArchive(Context::Background(), dir.File("tree/sub/./b.txt"));
    ASSERT_TRUE(archive);
    EXPECT_EQ(listTar(**archive), (std::set<std::string>{"b.txt = B"}));

    // A path that is a symlink is packed as the link itself and not as what it points to.
    archive = host->GetContainerArchive(Context::Background(), dir.File("tree/link"));
    ASSERT_TRUE(archive);
    EXPECT_EQ(listTar(**archive), (std::set<std::string>{"link -> a.txt"}));

    archive = host->GetContainerArchive(Context::Background(), dir.File("none"));
    ASSERT_FALSE(archive);
    EXPECT_TRUE(archive.error().Is(common::ErrorKind::NotExist));

    // What comes out goes back in.
    archive = host->GetContainerArchive(Context::Background(), dir.File("tree"));
    ASSERT_TRUE(archive);
    // CopyTarStream reads the archive GetContainerArchive produced and rebuilds the same files and
    // link.
    ASSERT_TRUE(host->CopyTarStream(Context::Background(), dir.File("copy"), **archive));
    EXPECT_EQ(listTree(dir.Path() / "copy"), (std::set<std::string>{"a.txt", "sub/b.txt", "link -> a.txt"}));
}

}  // namespace
}  // namespace quern::host
