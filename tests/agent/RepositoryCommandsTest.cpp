// The commands that read repositories: compared with restic 0.14, and on damaged, hostile, locked and
// read-only repositories.
#include "agent/Access/RepositoryLock.h"
#include "agent/Access/SnapshotChoice.h"
#include "agent/Access/WatchedBackend.h"
#include "agent/Dump/DumpRun.h"
#include "agent/Inspect/PackCheck.h"
#include "agent/Record/NodeRecord.h"
#include "agent/Repository/LocalBackend.h"
#include "agent/Repository/Pack.h"
#include "agent/Repository/Tree.h"
#include "agent/Repository/Zstd.h"

#include "testing/AwkwardNames.h"
#include "testing/RepositoryFixture.h"
#include "testing/Tree.h"

#include "Backup/File/YUnixFileMetadata.h"

#include <boost/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pty.h>
#include <random>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>

using namespace Agent;
using namespace Testing;
using Repo::BlobType;
using Repo::FileKind;
using Repo::Id;
namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Leaves out what 0.14 does not have. Members keep their order.
json::value AsOld(json::value value)
{
    if (json::object* const object = value.if_object()) {
        for (const char* key : {"message_type", "inode", "path_base64", "total_uncompressed_size",
                                "compression_ratio", "compression_progress", "compression_space_saving"}) {
            if (const auto member = object->find(key); member != object->end())
                object->stable_erase(member);
        }
        for (auto& member : *object)
            member.value() = AsOld(member.value());
    } else if (json::array* const array = value.if_array()) {
        for (json::value& item : *array)
            item = AsOld(item);
        // Groups are in random order there.
        if (!array->empty() && array->front().is_object() && array->front().as_object().contains("group_key"))
            std::sort(array->begin(), array->end(), [](const json::value& a, const json::value& b) {
                return json::serialize(a) < json::serialize(b);
            });
    }
    return value;
}

class RepositoryCommands : public RepositoryFixture
{
protected:
    // The documents of both programs are equal.
    void ExpectSameJson(const std::string& arguments) const
    {
        const auto ours = Lines(Run(0, arguments).output), theirs = Lines(Restic(arguments));
        ASSERT_EQ(ours.size(), theirs.size()) << arguments;
        for (std::size_t i = 0; i < ours.size(); ++i)
            ASSERT_EQ(json::serialize(AsOld(json::parse(ours[i]))),
                      json::serialize(AsOld(json::parse(theirs[i]))))
                << arguments;
    }

    // Saves trees and a snapshot of the last one; returns its id. Each text is made from the id before.
    static Id SaveTrees(const Repo::Repository& opened,
                        const std::vector<std::function<std::string(const Id&)>>& trees)
    {
        SnapshotMaker maker(opened);
        Id last;
        for (const auto& make : trees)
            last = maker.Add(BlobType::Tree, make(last));
        maker.Save(last);
        return last;
    }
};

// A repository that restic 0.14 wrote, in both versions of the format. It has a password that costs little,
// since each command derives its key.
class RepositoryOfRestic : public RepositoryCommands, public ::testing::WithParamInterface<std::uint32_t>
{
protected:
    void SetUp() override
    {
        if (!HasRestic())
            GTEST_SKIP() << "restic is not installed";
        source = directory.MakeDirectory("s");
        MakeTree(source, EveryKindOfEntry());
        MakeTree(source, {File("odd \\ \"name\n\xFF", "x"), File("empty", ""), Dir("emptydir"),
                          File("zeros", std::string(1500000, '\0')), File("same1", "same"),
                          File("same2", "same"), Hard("same3", "same1")});
        std::mt19937 random(7);
        std::generate_n(std::back_inserter(big), 3000000, [&] { return static_cast<char>(random()); });
        directory.Write("s/big", big);
        directory.Write("s/grown", big + "a");
        Create(GetParam());
        Restic("backup s --host h1 --tag a,b");
        directory.Write("s/later", "later");
        directory.Write("s/grown", big + "ab"); // has blobs of its first version
        Restic("backup s --host h2 --tag c --exclude gone");
        Restic("backup s/later --host h1");
    }

    std::string big;
};

TEST_P(RepositoryOfRestic, ListingsEqualThoseOfRestic)
{
    for (const std::string& arguments : std::vector<std::string>{"snapshots",
                                                                 "snapshots --path " + source,
                                                                 "snapshots --host h1",
                                                                 "snapshots --tag a,b",
                                                                 "snapshots --tag b --tag c",
                                                                 "snapshots --latest 1",
                                                                 "snapshots --group-by host",
                                                                 "snapshots --group-by host,tags,paths",
                                                                 "snapshots --host none",
                                                                 "snapshots latest",
                                                                 "ls latest",
                                                                 "ls latest --host h2",
                                                                 "ls latest --tag a --recursive /s",
                                                                 "ls latest --host h2 /s /s/emptydir",
                                                                 "stats",
                                                                 "stats latest",
                                                                 "stats --mode files-by-contents",
                                                                 "stats --mode blobs-per-file",
                                                                 "stats --mode raw-data",
                                                                 "stats --mode raw-data latest --host h2"})
        ExpectSameJson(arguments + " --json");
    std::ofstream(directory / "new") << "other";
    Restic("key add --new-password-file new");
    const auto keys = [](const std::string& text) {
        std::set<std::string> items;
        const json::value list = json::parse(text);
        for (const json::value& key : list.as_array())
            items.insert(json::serialize(key));
        return items;
    };
    EXPECT_EQ(keys(Run(0, "key list --json").output), keys(Restic("key list --json")));
    EXPECT_EQ(Run(0, "cat config").output, Restic("cat config"));
    // restic masks r when it uses the key.
    const json::value ours = json::parse(Run(0, "cat masterkey").output);
    const json::value theirs = json::parse(Restic("cat masterkey"));
    EXPECT_EQ(ours.at("encrypt"), theirs.at("encrypt"));
    EXPECT_EQ(ours.at("mac").at("k"), theirs.at("mac").at("k"));
    for (const auto& [kind, part] :
         {std::pair("snapshot", "snapshots"), {"key", "keys"}, {"index", "index"}}) {
        const std::string id = Files(part).front().filename();
        EXPECT_EQ(json::parse(Run(0, "cat " + std::string(kind) + " " + id.substr(0, 10)).output),
                  json::parse(Restic("cat " + std::string(kind) + " " + id)));
    }
    const std::string pack = Files("data").front().filename();
    EXPECT_TRUE(Run(0, "cat pack " + pack.substr(0, 12)).output == Restic("cat pack " + pack));
    EXPECT_EQ(Lines(Run(0, "ls latest --host h2 -l").output)[1], Lines(Restic("ls latest --host h2 -l"))[1]);
    for (const std::string kind : {"snapshots", "packs", "index", "keys", "locks", "blobs"}) {
        auto ids = Lines(Run(0, "list " + kind).output), theirIds = Lines(Restic("list " + kind));
        std::sort(ids.begin(), ids.end());
        std::sort(theirIds.begin(), theirIds.end());
        EXPECT_EQ(ids, theirIds) << kind;
        EXPECT_EQ(ids.empty(), kind == "locks");
    }
}

TEST_P(RepositoryOfRestic, PrintedPathNamesItsEntry)
{
    const std::string text = Run(0, "ls -q --host h2").output;
    const std::string odd = R"(/s/odd \\ "name\n\xff)";
    EXPECT_TRUE(Holds(text, odd + "\n"));
    std::vector<std::string> arguments{"ls", "-q", "latest", "--host", "h2"};
    for (const std::string& path : Lines(text)) {
        EXPECT_TRUE(IsSteady(path));
        arguments.push_back(path);
    }
    const auto found = Lines(Run(0, arguments).output), all = Lines(text);
    EXPECT_EQ(std::set(found.begin(), found.end()), std::set(all.begin(), all.end()));
    for (const std::string& path : {odd, std::string("/s/odd \\ \"name\n\xFF")})
        EXPECT_TRUE(Holds(Run(0, {"ls", "latest", "--host", "h2", path}).output,
                          "filtered by [" + odd + "]:\n" + odd + "\n"));
    EXPECT_EQ(Run(0, {"dump", "latest", "--host", "h2", odd}).output, "x");
    EXPECT_TRUE(Holds(Run(3, "ls latest /none").errors, "/none"));

    const ProgramResult shown = Run(0, "show --host h2 latest:/s/big");
    EXPECT_TRUE(Holds(shown.output, "record of /s/big"));
    EXPECT_TRUE(Holds(shown.errors, "latest is snapshot "));
    const auto record = Krt::JSON::YValue::Parse(Run(0, "show --json --host h2 latest:/s/big").output);
    Backup::File::YUnixFileMetadata metadata(record->AsObject());
    const struct stat status = StatusOf(source + "/big");
    EXPECT_EQ(metadata.GetFileSize(), big.size());
    EXPECT_EQ(metadata.GetModeFlags(), status.st_mode);
    EXPECT_EQ(metadata.GetLastWriteTime(), static_cast<unsigned long long>(status.st_mtim.tv_sec));
    EXPECT_EQ(metadata.GetFilePath(0).GetFilesystemPortion().Bytes(), "/s/big");
}

TEST_P(RepositoryOfRestic, DumpedEntryEqualsItsSource)
{
    EXPECT_TRUE(Run(0, "dump --host h2 latest /s/big").output == big);
    Run(0, "dump --host h2 latest /s/zeros --target zeros");
    EXPECT_TRUE(ReadFile(directory / "zeros") == std::string(1500000, '\0'));
    Run(0, "dump --host h2 latest /s -t s.tar");
    directory.MakeDirectory("out");
    ASSERT_EQ(std::system(("tar -x -p --xattrs --xattrs-include='*' -C " + directory / "out" + " -f " +
                           (directory / "s.tar") + " 2>" + (directory / "errors"))
                              .c_str()),
              0)
        << ReadFile(directory / "errors");
    const TreeView view{.identity = false};
    EXPECT_EQ(DescribeTree(directory / "out/s", view), DescribeTree(source, view));
    Run(3, "dump --host h2 -a zip latest /s --target s.zip"); // it has a FIFO
    const std::string zip = ReadFile(directory / "s.zip");
    const std::string odd = "s/odd \\ \"name\n\xFF";
    constexpr std::size_t ToFlags = 23, ToFlagsOfDirectory = 37; // back from the name, in the two headers
    ASSERT_GT(zip.rfind(odd), zip.find(odd));
    EXPECT_EQ((zip[zip.find(odd) - ToFlags] | zip[zip.rfind(odd) - ToFlagsOfDirectory]) & 8, 0)
        << "the name is not UTF-8";
    EXPECT_TRUE(Holds(Run(1, "dump latest /none").errors, "/none"));
    EXPECT_EQ(Run(0, "dump latest:/s --host h2 empty").output, "");
    Run(0, "dump latest:s --host h2 / -t below.tar");
    EXPECT_EQ(std::system(("tar -tf " + directory / "below.tar" + " | grep -qx emptydir/").c_str()), 0);
}

TEST_P(RepositoryOfRestic, CheckSucceedsAfterOtherCommands)
{
    Restic("forget --keep-last 1 --group-by '' --prune");
    const std::string from =
        " --from-repo repo --from-password-file " + directory.Write("password", password);
    Restic("-r copied init --copy-chunker-params" + from);
    Restic("-r copied copy" + from);
    Run(0, "check --read-data -r copied");
    for (const char* options :
         {"", " --read-data", " --read-data-subset 1/2", " --read-data-subset 50%", " --read-data-subset 1M"})
        EXPECT_TRUE(Holds(Run(0, "check" + std::string(options)).output, "no errors were found")) << options;
    EXPECT_EQ(Run(0, "check --quiet").output, "");
    EXPECT_EQ(json::parse(Run(0, "check --json").output),
              json::parse(R"({"message_type":"summary","num_errors":0,"broken_packs":null,)"
                          R"("suggest_repair_index":false,"suggest_prune":false})"));
    for (const char* options : {"0/2", "3/2", "1/257", "0%", "101%", "x", "5Q"})
        Run(2, "check --read-data-subset " + std::string(options));
}

TEST_P(RepositoryOfRestic, CheckFindsEachDamage)
{
    std::mt19937 random(static_cast<unsigned int>(time(nullptr)));
    const std::string kept = directory / "kept";
    fs::copy(repository, kept, fs::copy_options::recursive);
    for (int round = 0; round < 6; ++round) {
        for (const auto& part : {"data", "index", "snapshots", "keys", "config"}) {
            const auto files =
                std::string(part) == "config" ? std::vector<fs::path>{repository + "/config"} : Files(part);
            const fs::path& file = files[random() % files.size()];
            const auto size = fs::file_size(file);
            fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
            const auto kind = random() % 3;
            const auto place = random() % size;
            if (kind == 2 && part == std::string("snapshots"))
                continue; // one that is missing can't be noticed
            if (kind == 0) {
                std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
                stream.seekg(static_cast<std::streamoff>(place));
                const int byte = stream.get();
                stream.seekp(static_cast<std::streamoff>(place));
                stream.put(static_cast<char>(byte ^ (1 << random() % 8)));
            } else if (kind == 1)
                fs::resize_file(file, place);
            else
                fs::remove(file);
            const bool hasNoRepository = !fs::exists(repository + "/config");
            const ProgramResult result =
                RunProgram({"check", "--read-data", "--repo", repository, "--password-file",
                            directory.Write("password", password)});
            const bool hasNoKey = kind == 2 && part == std::string("keys");
            EXPECT_EQ(result.exitCode, hasNoRepository ? 10
                                       : hasNoKey      ? 12
                                                       : 1)
                << part << " " << kind << " " << place << result.output << result.errors;
            EXPECT_EQ(result.output.find("no errors"), std::string::npos);
            fs::remove_all(repository);
            fs::copy(kept, repository, fs::copy_options::recursive);
        }
    }
}

TEST_P(RepositoryOfRestic, CheckNamesDamagedEntries)
{
    const std::string shown = Run(0, "show --host h2 latest:/s/later").output;
    const std::string row = shown.substr(shown.rfind("\n", shown.size() - 2) + 1);
    const std::string pack = Words(row).at(4);
    ASSERT_TRUE(fs::remove(repository + "/data/" + pack.substr(0, 2) + "/" + pack)) << shown;
    const ProgramResult result = Run(1, "check");
    EXPECT_TRUE(Holds(result.errors, pack + ": the pack is missing"));
    const auto touched = [&](const std::string& path) {
        int count = 0;
        for (const std::string& line : Lines(result.errors))
            count +=
                line.starts_with("kbagent: touched: ") && line.find(": " + path + ": blob ") != line.npos;
        return count;
    };
    EXPECT_EQ(touched("/s/later"), 2);
    EXPECT_EQ(touched("/s/same1") + touched("/s/big"), 0) << result.errors;
}

INSTANTIATE_TEST_SUITE_P(Version, RepositoryOfRestic, ::testing::Values(1, 2));

TEST_F(RepositoryCommands, DamageIsNamedAndDoesNotEndCheck)
{
    const Repo::Repository opened = Create();
    Repo::PackWriter packs[] = {Repo::PackWriter(opened.GetKey()), Repo::PackWriter(opened.GetKey())};
    Repo::IndexFileWriter index;
    std::string tree = R"({"nodes":[)";
    std::vector<Id> ids;
    for (const auto& [pack, name] : {std::pair(0, "a"), {0, "b"}, {1, "c"}}) {
        const Id id = Id::Of(Repo::AsBytes(name));
        packs[pack].Add({BlobType::Data, id}, Repo::AsBytes(name), false);
        Repo::Node node;
        node.name = name;
        node.size = name == std::string("b") ? 2 : 1;
        node.content = {id};
        tree += tree.back() == '[' ? "" : ",";
        Repo::AppendNode(node, tree);
    }
    for (Repo::PackWriter& pack : packs) {
        ids.push_back(opened.SavePack(pack.Finish()));
        index.Add(ids.back(), pack.GetBlobs());
    }
    opened.SaveText(FileKind::Index, index.Finish());
    SaveTrees(opened, {[&](const Id&) {
                  return tree + "]}";
              }});
    fs::remove(repository + "/" + Repo::FileName{FileKind::Pack, ids[1]}.Path());
    // A pack that is cut off before its header still has its blobs.
    const std::string cut = repository + "/" + Repo::FileName{FileKind::Pack, ids[0]}.Path();
    fs::permissions(cut, fs::perms::owner_write, fs::perm_options::add);
    fs::resize_file(cut, fs::file_size(cut) - 10);
    opened.SaveText(FileKind::Snapshot, R"({"time":"x"})");
    const ProgramResult result = Run(1, "check --read-data");
    for (const std::string part : {"snapshots/", ": /a: ", "/b: its size is 2 bytes, but its blobs have 1",
                                   "/c: blob ", "the pack is missing"})
        EXPECT_EQ(result.errors.find(part) != std::string::npos, part != ": /a: ") << part << result.errors;
    const ProgramResult listed = Run(3, "snapshots");
    EXPECT_TRUE(Holds(listed.output, "1 snapshot\n"));
    EXPECT_TRUE(Holds(listed.errors, "then 'kbagent repair snapshots --forget' with its ID removes"));
    const ProgramResult dumped = Run(3, "dump latest /a");
    EXPECT_EQ(dumped.output, "a");
    EXPECT_TRUE(Holds(dumped.errors, "snapshots/"));
    const std::string kept = directory.Write("kept", "old");
    fs::create_symlink("kept", directory / "link");
    Run(1, "dump latest /c --target link");
    EXPECT_EQ(ReadFile(kept), "old");
    Run(3, "dump latest /a --target link");
    EXPECT_EQ(ReadFile(kept), "a");
    EXPECT_TRUE(fs::is_symlink(directory / "link"));
    fs::create_symlink("created", directory / "dangling");
    Run(1, "dump latest /c --target dangling");
    EXPECT_FALSE(fs::exists(directory / "created"));
    Run(3, "dump latest /a --target dangling");
    EXPECT_EQ(ReadFile(directory / "created"), "a");
    for (const auto& entry : fs::directory_iterator(directory.Path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
    const std::string archived = Run(3, "dump latest /").errors;
    for (const std::string part : {"/b: ", " bytes; the archive does not contain it",
                                   "/c: ", "; the archive contains zeros in place of the rest"})
        EXPECT_TRUE(Holds(archived, part));
    EXPECT_TRUE(Holds(Run(1, "show latest").errors, "has no rules of a job"));
    const json::value summary = json::parse(Lines(Run(1, "check --json").output).back());
    std::set<std::string> broken;
    for (const json::value& id : summary.at("broken_packs").as_array())
        broken.insert(id.as_string().c_str());
    EXPECT_EQ(broken, (std::set<std::string>{ids[0].ToHex(), ids[1].ToHex()}));
}

TEST_F(RepositoryCommands, HostileTreeIsBounded)
{
    const Repo::Repository opened = Create();
    const auto directoryOf = [](const Id& below, const std::vector<std::string>& names) {
        std::string text = R"({"nodes":[)";
        for (const std::string& name : names)
            text += (name == names.front() ? R"({"name":")" : R"(,{"name":")") + name +
                    R"(","type":"dir","subtree":")" + below.ToHex() + R"("})";
        return text + "]}";
    };
    std::vector<std::function<std::string(const Id&)>> trees{[](const Id&) {
        return R"({"nodes":[]})";
    }};
    for (int i = 0; i < 60; ++i) // more paths than can be walked
        trees.push_back([&](const Id& below) { return directoryOf(below, {"a", "b"}); });
    SaveTrees(opened, trees);
    EXPECT_TRUE(Holds(Run(0, "check").output, "no errors"));
    trees.resize(1);
    for (int i = 0; i < 10002; ++i)
        trees.push_back([&](const Id& below) { return directoryOf(below, {"d"}); });
    SaveTrees(opened, trees);
    EXPECT_TRUE(Holds(Run(3, "stats latest").errors, "more than 10000 levels deep"));
    EXPECT_TRUE(Holds(Run(1, "check").errors, "more than 10000 levels deep"));
}

TEST_F(RepositoryCommands, WrongEntryHidesNoOther)
{
    const Repo::Repository opened = Create();
    const auto entry = [](const std::string& members) {
        return "{" + members + R"(,"type":"fifo"})";
    };
    const std::pair<std::string, std::string> rows[] = {
        {R"("name":"..")", R"(entry "..")"},
        {R"("name":".")", R"(entry ".")"},
        {R"("name":"")", R"(entry "")"},
        {R"("name":"a/b")", R"(entry "a/b")"},
        {R"("name":"a\u0000b")", R"(entry "a\x00b")"},
        {R"("name":"a")", "the directory has another entry of this name"},
        {R"("name":"z","type":"fifo"},{"name":"a")", R"(entry "a": damaged at offset)"},
        {R"("name":"\\q")", "not quoted correctly"},
        {R"("mode":1)", "no name"},
        {R"("name":"b","mode":"x")", R"(entry "b")"},
    };
    for (const auto& [members, message] : rows) {
        const bool isOutOfOrder = members.find("},{") != members.npos;
        SaveTrees(opened,
                  {[&, &text = members](const Id&) {
                       const std::string rest = isOutOfOrder ? "" : "," + entry(R"("name":"z")");
                       return R"({"nodes":[)" + entry(R"("name":"a")") + "," + entry(text) + rest + "]}";
                   },
                   [](const Id& below) {
                       return R"({"nodes":[{"name":"d","type":"dir","subtree":")" + below.ToHex() + R"("}]})";
                   }});
        const ProgramResult listed = Run(3, "ls -q --no-lock latest");
        EXPECT_EQ(listed.output, "/d\n/d/a\n/d/z\n") << members;
        EXPECT_TRUE(Holds(listed.errors, "kbagent: /d: ")) << listed.errors;
        EXPECT_TRUE(Holds(listed.errors, message)) << listed.errors;
        for (const std::string path : {"latest /d/z", "latest d/z", "latest:/d/z", "latest:d z"})
            EXPECT_EQ(Run(0, "ls -q --no-lock " + path).output, "/d/z\n") << path;
        EXPECT_TRUE(Holds(Run(3, "ls -q --no-lock latest /d/b").errors, message)) << members;
        Run(3, "dump --no-lock latest / -t out.tar");
        EXPECT_EQ(std::system(("tar -tf " + directory / "out.tar" + " | grep -qx d/z").c_str()), 0);
        const std::string found = Run(1, "check --no-lock").errors;
        EXPECT_TRUE(Holds(found, message)) << found;
        EXPECT_TRUE(Holds(found, ": /d: not all of its entries can be read: ")) << found;
    }
    SaveTrees(opened, {[&](const Id&) {
                  return R"({"nodes":[)" + entry(R"("name":"a")") + R"(,{"name":"b/)";
              }});
    EXPECT_TRUE(Holds(Run(3, "ls -q latest").errors, "kbagent: /: damaged at offset"));
}

TEST_F(RepositoryCommands, RepositoryOptionsMayPrecedeCommand)
{
    const Repo::Repository opened = Create();
    const std::string none = "KBAGENT_PASSWORD=", nowhere = "KBAGENT_REPOSITORY=/none";
    const std::string plain = directory.Write("plain", "secret");
    for (const std::string words :
         {"-r repo -p plain --json snapshots", "-qr repo --password-file=plain snapshots --json",
          "--repo=repo -p plain --json key list", "--json key -r repo -p plain list",
          "--no-cache --cache-dir x -r x -p plain snapshots -r repo --json"}) {
        const ProgramResult result = Run(0, Words(words), {}, {none, nowhere});
        EXPECT_TRUE(json::parse(result.output).is_array()) << words;
    }
    EXPECT_TRUE(Holds(Run(2, "-r repo volumes").errors, "volumes does not have the option -r"));
    EXPECT_TRUE(
        Holds(Run(2, "snapshots --insecure-tls").errors, "does not have restic's option --insecure-tls"));
    Run(2, "-r repo");
    for (const auto& [words, text] :
         {std::pair("find latest x", "unknown command find (kbagent does not have"),
          std::pair("Snapshot", "(did you mean snapshots?)"),
          std::pair("list", "KIND is required: snapshots, packs, "),
          std::pair("dump latest", "PATH is required")})
        EXPECT_TRUE(Holds(Run(2, words).errors, text)) << words;
    EXPECT_TRUE(Holds(Run(2, "-o a=b snapshots").errors, "and not 'a'"));
    EXPECT_TRUE(Holds(Run(0, "-v -v snapshots").errors, "(version 2) was opened"));
    EXPECT_EQ(json::parse(Run(2, "snapshots --json --none").errors).at("code"), 2);
    SaveTrees(opened, {[](const Id&) {
                  return R"({"nodes":[]})";
              }});
    EXPECT_EQ(Run(0, "stats latest --json").errors, "");
    EXPECT_EQ(json::parse(Run(0, "migrate --json").output).at("available").as_array().size(), 0u);
    EXPECT_EQ(json::parse(Run(0, "unlock --json").output).at("removed_locks"), 0);
}

TEST_F(RepositoryCommands, LsSorts)
{
    const auto node = [](const char* name, int size, const char* time) {
        return R"({"name":")" + std::string(name) + R"(","type":"file","content":[],"size":)" +
               std::to_string(size) + R"(,"mtime":"2024-01-01T00:00:)" + time + R"(Z"})";
    };
    SaveTrees(Create(), {[&](const Id&) {
                  return R"({"nodes":[)" + node("a.z", 2, "01") + "," + node("b", 3, "00") + "," +
                         node("c.y", 1, "02") + "]}";
              }});
    for (const auto& [options, expected] : {std::pair("--sort size", "/c.y\n/a.z\n/b\n"),
                                            {"--sort time --reverse", "/c.y\n/a.z\n/b\n"},
                                            {"--sort extension", "/b\n/c.y\n/a.z\n"},
                                            {"--reverse", "/c.y\n/b\n/a.z\n"}})
        EXPECT_EQ(Run(0, "ls -q latest " + std::string(options)).output, expected) << options;
    const json::value tree = json::parse(Run(0, "ls --ncdu").output);
    EXPECT_EQ(tree.at(3).at(2).at("name"), "b");
    EXPECT_EQ(tree.at(3).at(2).at("asize"), 3);
    Run(2, "ls --ncdu --sort size");
    Run(2, "ls --sort colour");
}

TEST_F(RepositoryCommands, CheckFindsBlobOutsideOfItsPack)
{
    const Repo::Repository opened = Create();
    Repo::PackWriter pack(opened.GetKey());
    for (const char* text : {"a", "b"})
        pack.Add({BlobType::Data, Id::Of(Repo::AsBytes(text))}, Repo::AsBytes(text), false);
    std::vector<Repo::PackedBlob> blobs = pack.GetBlobs();
    blobs.back().offset = 1000; // so the sum of the lengths still is the size of the pack
    Repo::IndexFileWriter index;
    index.Add(opened.SavePack(pack.Finish()), blobs);
    opened.SaveText(FileKind::Index, index.Finish());
    const ProgramResult result = Run(1, "check");
    EXPECT_TRUE(Holds(result.errors, "places blobs outside of the pack: 1")) << result.errors;
}

TEST_F(RepositoryCommands, CheckAdvisesToRebuildMissingIndex)
{
    SaveTrees(Create(), {[](const Id&) {
                  return R"({"nodes":[]})";
              }});
    EXPECT_TRUE(Holds(Run(0, "check --json").output, R"("suggest_repair_index":false)"));
    fs::remove(Files("index").front());
    const ProgramResult result = Run(1, "check");
    EXPECT_TRUE(Holds(result.errors, "packs that no index refers to, and may have what it lacks: 1"));
    EXPECT_TRUE(Holds(result.errors, "kbagent repair index")) << result.errors;
    EXPECT_TRUE(Holds(Run(1, "check --json").output, R"("suggest_repair_index":true,"suggest_prune":false)"));
}

TEST_F(RepositoryCommands, ShortIdsOfEitherCaseNameBlobs)
{
    const Repo::Repository opened = Create();
    const Id tree = SaveTrees(opened, {[](const Id&) {
                                  return R"({"nodes":[]})";
                              }});
    std::string digits = tree.ToHex().substr(0, 12);
    EXPECT_EQ(Run(0, "cat tree " + digits).output, R"({"nodes":[]})");
    std::transform(digits.begin(), digits.end(), digits.begin(), [](int c) { return std::toupper(c); });
    EXPECT_EQ(Run(0, "cat tree " + digits).output, R"({"nodes":[]})");
    EXPECT_EQ(Run(0, "cat blob " + digits).output, R"({"nodes":[]})");
    std::string snapshot = Files("snapshots").front().filename();
    std::transform(snapshot.begin(), snapshot.end(), snapshot.begin(), [](int c) { return std::toupper(c); });
    Run(0, "ls " + snapshot.substr(0, 8));
    // A tree whose id begins as that of the snapshot.
    digits = LowerDigits(snapshot.substr(0, 2));
    std::string text;
    for (int i = 0; !Id::Of(Repo::AsBytes(text)).ToHex().starts_with(digits) || text.empty(); ++i)
        text = R"({"nodes":[],"x":)" + std::to_string(i) + "}";
    SaveTrees(opened, {[&](const Id&) {
                  return text;
              }});
    Run(1, "cat tree " + digits);
}

TEST_F(RepositoryCommands, CompressedTextIsBounded)
{
    const Repo::Repository opened = Create();
    const std::string zeros = R"({"x":")" + std::string(17 << 20, '0') + R"("})";
    opened.SaveText(FileKind::Snapshot, zeros);
    EXPECT_TRUE(Holds(Run(3, "snapshots").errors, "is longer than it may be"));
}

// A blob of a few kilobytes that would fill the memory.
TEST_F(RepositoryCommands, HugeBlobFailsAlone)
{
    const Repo::Repository opened = Create();
    constexpr std::uint32_t PartSize = 16 << 20, Parts = 64;
    Repo::Bytes frame, frames, sealed;
    Repo::Compress(Repo::Bytes(PartSize), frame);
    for (std::uint32_t i = 0; i < Parts; ++i)
        frames.insert(frames.end(), frame.begin(), frame.end());
    Repo::Seal(opened.GetKey(), frames, sealed);
    const Id id = Id::Of(frames);
    Repo::PackWriter pack(opened.GetKey());
    for (const BlobType type : {BlobType::Data, BlobType::Tree})
        pack.AddSealed({.handle = {type, id}, .plainLength = PartSize * Parts, .isCompressed = true}, sealed);
    Repo::IndexFileWriter index;
    const Id packId = opened.SavePack(pack.Finish());
    index.Add(packId, pack.GetBlobs());
    opened.SaveText(FileKind::Index, index.Finish());
    SnapshotMaker maker(opened);
    const Id good = maker.Add(BlobType::Data, "good");
    maker.Save(
        maker.Add(BlobType::Tree, R"({"nodes":[{"name":"d","type":"dir","subtree":")" + id.ToHex() +
                                      R"("},{"name":"f","type":"file","size":1073741824,"content":[")" +
                                      id.ToHex() + R"("]},{"name":"g","type":"file","size":4,"content":[")" +
                                      good.ToHex() + R"("]}]})"));
    const auto limitMemory = [] {
        const rlimit limit{900000 << 10, 900000 << 10};
        if (!KBAGENT_IS_SANITIZED) // a sanitizer takes more
            setrlimit(RLIMIT_AS, &limit);
    };
    const std::string data =
        Repo::FileName{FileKind::Pack, packId}.Path() + ": blob data " + id.ToHex() +
        " at offset 0: damaged: its 1073741824 bytes are more than the limit of 268435456";
    for (const auto& [exitCode, command] : {std::pair(3, "restore latest --target target"),
                                            {3, "dump latest / -t /dev/null"},
                                            {1, "check --read-data"}}) {
        const std::string errors =
            Run(exitCode, Words(command), {.prepare = limitMemory}, {"MALLOC_ARENA_MAX=1"}).errors;
        EXPECT_TRUE(Holds(errors, data)) << errors;
        EXPECT_TRUE(KBAGENT_IS_SANITIZED || Holds(errors, "not enough memory for its 1073741824 bytes"))
            << errors;
    }
    EXPECT_EQ(ReadFile(target + "/g"), "good");
}

TEST_F(RepositoryCommands, ArchiveHasAccessLists)
{
    const auto listOf = [](std::initializer_list<std::array<unsigned int, 3>> rows) {
        Repo::Bytes list{2, 0, 0, 0};
        for (const auto& [tag, permissions, id] : rows) {
            const auto number = static_cast<unsigned char>(id & 0xFF);
            const auto fill = static_cast<unsigned char>(id >> 24);
            list.insert(list.end(), {static_cast<unsigned char>(tag), 0,
                                     static_cast<unsigned char>(permissions), 0, number, fill, fill, fill});
        }
        return list;
    };
    constexpr unsigned int None = 0xFFFFFFFF;
    Repo::Node node;
    node.name = "d";
    node.type = Repo::NodeType::Directory;
    node.mode = 0x80000000 | 0770;
    node.attributes = {
        {"system.posix_acl_access",
         listOf({{1, 7, None}, {2, 5, 77}, {4, 1, None}, {8, 4, 78}, {16, 7, None}, {32, 0, None}})},
        {"system.posix_acl_default",
         listOf({{1, 7, None}, {2, 6, 77}, {4, 5, None}, {16, 7, None}, {32, 1, None}})},
        {"user.a", {1}}};
    SaveTrees(Create(), {[](const Id&) { return R"({"nodes":[]})"; },
                         [&](const Id& below) {
                             std::string tree = R"({"nodes":[)";
                             node.subtree = below;
                             Repo::AppendNode(node, tree);
                             return tree + "]}";
                         }});
    Run(0, "dump latest / --target out.tar");
    const std::string out = directory.MakeDirectory("out");
    const auto extract = [&](const std::string& options) {
        return std::system(("tar -x -p --no-same-owner " + options + " -C " + out + " -f " +
                            (directory / "out.tar") + " 2>" + (directory / "errors"))
                               .c_str());
    };
    EXPECT_EQ(extract(""), 0);
    EXPECT_EQ(StatusOf(out + "/d").st_mode & 0777, 0710u);
    fs::remove_all(out + "/d");
    EXPECT_EQ(extract("--acls --xattrs"), 0) << ReadFile(directory / "errors");
    for (const Repo::NodeAttribute& attribute : node.attributes) {
        Repo::Bytes value(1000);
        const ssize_t size =
            lgetxattr((out + "/d").c_str(), attribute.name.c_str(), value.data(), value.size());
        if (size < 0 && errno == ENOTSUP)
            GTEST_SKIP() << "the file system has no " << attribute.name;
        value.resize(static_cast<std::size_t>(std::max<ssize_t>(size, 0)));
        EXPECT_EQ(value, attribute.value) << attribute.name;
    }
}

// A backend that loses its lock when the second blob is read.
class LosingBackend : public WatchedBackend
{
public:
    using WatchedBackend::WatchedBackend;
    void Load(const Repo::FileName& file, std::uint64_t offset, std::uint64_t length,
              Repo::Bytes& out) override
    {
        if (++m_count == 2)
            ReportLostLock();
        WatchedBackend::Load(file, offset, length, out);
    }

private:
    std::atomic<int> m_count{0};
};

// A backend that can't read the bytes that the file has at an offset.
struct BadSector : WatchedBackend
{
    using WatchedBackend::WatchedBackend;
    void Load(const Repo::FileName& file, std::uint64_t offset, std::uint64_t length,
              Repo::Bytes& out) override
    {
        const bool isHit = isWhole || (sector >= offset && sector < offset + length);
        if (isHit)
            Repo::Named([&] { return file.Prefix(); }, [this] { KRT_RAISE_OS(error, "can't be read"); });
        WatchedBackend::Load(file, offset, length, out);
    }
    std::uint64_t sector = UINT64_MAX;
    bool isWhole = false; // no byte can be read
    int error = EIO;
};

TEST_F(RepositoryCommands, BadSectorDamagesOnlyItsBlob)
{
    const auto tree = [](const Id& before) {
        return R"({"nodes":[],"before":")" + before.ToHex() + "\"}";
    };
    SaveTrees(Create(), {tree, tree, tree});
    const auto backend =
        std::make_shared<BadSector>(std::make_shared<Repo::LocalBackend>(repository.c_str()));
    Repo::Repository opened = Repo::Repository::Open(backend, Repo::Secret(Repo::AsBytes(password)));
    opened.LoadIndex([](const auto&...) {}, 1);
    CheckState state(opened);
    backend->sector = opened.GetIndex().At(1).blob.offset;
    CheckPackContent(state, 0, backend->Size({FileKind::Pack, opened.GetIndex().GetPacks()[0].id}));
    for (std::uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(state.IsReadable(opened.GetIndex().At(i).blob.handle), i != 1) << i;
    EXPECT_TRUE(Holds(state.TakeErrors().back(), opened.GetIndex().At(1).blob.handle.id.ToHex()));
    // The connection fails, which says nothing about the pack.
    CheckState unread(opened);
    backend->error = ENETDOWN;
    EXPECT_FALSE(CheckPackContent(unread, 0, 1000));
    EXPECT_TRUE(unread.TakeErrors().size() == 1 && unread.GetBrokenPacks().empty() && unread.IsUnavailable());
}

TEST_F(RepositoryCommands, ErrorsOfAPackAreCounted)
{
    SaveTrees(Create(), {150, [](const Id& before) {
                             return R"({"nodes":[],"before":")" + before.ToHex() + "\"}";
                         }});
    const auto backend =
        std::make_shared<BadSector>(std::make_shared<Repo::LocalBackend>(repository.c_str()));
    Repo::Repository opened = Repo::Repository::Open(backend, Repo::Secret(Repo::AsBytes(password)));
    opened.LoadIndex();
    CheckState state(opened);
    backend->isWhole = true;
    CheckPackContent(state, 0, backend->Size({FileKind::Pack, opened.GetIndex().GetPacks()[0].id}));
    const std::vector<std::string> errors = state.TakeErrors();
    EXPECT_EQ(errors.size(), 101u);
    EXPECT_TRUE(Holds(errors.back(), "further errors of the pack: 52")) << errors.back(); // with its header's
    EXPECT_EQ(errors.size() + state.TakeUnlisted(), 152u);
}

TEST_F(RepositoryCommands, LostLockEndsRun)
{
    const Repo::Repository written = Create();
    Repo::PackWriter pack(written.GetKey());
    const Id data = Id::Of(Repo::AsBytes("x"));
    pack.Add({BlobType::Data, data}, Repo::AsBytes("x"), false);
    Repo::IndexFileWriter index;
    index.Add(written.SavePack(pack.Finish()), pack.GetBlobs());
    written.SaveText(FileKind::Index, index.Finish());
    FoundEntry root{"/", {}};
    root.node.subtree = SaveTrees(written, {[&](const Id&) {
                                      return R"({"nodes":[{"name":"f","type":"file","size":1,"content":[")" +
                                             data.ToHex() + R"("]}]})";
                                  }});
    const auto backend =
        std::make_shared<LosingBackend>(std::make_shared<Repo::LocalBackend>(repository.c_str()));
    Repo::Repository opened = Repo::Repository::Open(backend, Repo::Secret(Repo::AsBytes(password)));
    opened.LoadIndex();
    Report report;
    DumpTarget archive(directory / "out.tar", report);
    DumpRun run(opened, archive, report);
    EXPECT_THROW(run.WriteDirectory(root, ArchiveFormat::Tar), LockLost);
    EXPECT_EQ(report.GetFailed(), 0u);
}

TEST_F(RepositoryCommands, MissingPartDeterminesExitCode)
{
    Run(10, "snapshots");
    const Repo::Repository opened = Create();
    Run(0, "snapshots");
    EXPECT_EQ(Run(0, "snapshots --json").output, "[]\n");
    Run(1, "ls");
    Run(2, "snapshots --no-such-option");
    const Id damaged = Id::Of(Repo::AsBytes("x"));
    opened.GetBackend().Save({FileKind::Key, damaged}, Repo::AsBytes("{}"));
    Run(0, "snapshots");
    password = "wrong";
    const ProgramResult wrong = Run(12, "snapshots --json");
    EXPECT_TRUE(Holds(wrong.errors, "A key file can't be used: keys/" + damaged.ToHex()));
    EXPECT_TRUE(Holds(wrong.errors, R"({"message_type":"exit_error","code":12,)"));
    EXPECT_EQ((wrong.output + wrong.errors).find("wrong-secret"), std::string::npos);
    password = "secret";
    const auto pathOf = [this](const Id& key) {
        return repository + "/" + Repo::FileName{FileKind::Key, key}.Path();
    };
    fs::rename(pathOf(opened.GetKeyId()), directory / "key");
    EXPECT_TRUE(Holds(Run(1, "snapshots").errors, "hint: a copy of the repository may have"));
    fs::remove(pathOf(damaged));
    EXPECT_TRUE(Holds(Run(12, "snapshots").errors, "There are no keys in the repository"));
    fs::rename(directory / "key", pathOf(opened.GetKeyId()));
    Repo::Lock lock;
    lock.time = Repo::Timestamp::Now();
    lock.isExclusive = true;
    lock.hostname = "elsewhere";
    lock.username = "anna";
    lock.pid = 4711;
    const Id id = opened.SaveText(FileKind::Lock, lock.ToJson());
    const std::string errors = Run(11, "snapshots --retry-lock 2s").errors;
    for (const char* part : {"Waiting for at most 2 seconds: locks/", "by PID 4711 on elsewhere by anna",
                             "less than a minute ago, also after", "kbagent unlock"})
        EXPECT_TRUE(Holds(errors, part)) << errors;
    Run(0, "snapshots --no-lock");
    EXPECT_EQ(Files("locks").size(), 1u);
    EXPECT_EQ(WEXITSTATUS(std::system(("cd " + directory.Path() +
                                       " && KBAGENT_PASSWORD=secret timeout -s INT "
                                       "--preserve-status 2 " KBAGENT_PROGRAM
                                       " snapshots -r repo --retry-lock 1h 2>errors")
                                          .c_str())),
              130);
    opened.GetBackend().Remove({FileKind::Lock, id});
    lock.isExclusive = false;
    opened.SaveText(FileKind::Lock, lock.ToJson());
    Run(0, "snapshots");
    EXPECT_EQ(Files("locks").size(), 1u);
}

TEST_F(RepositoryCommands, PasswordIsReadFromItsSource)
{
    Create();
    const std::string utf16 = "\xFF\xFE" + [] {
        std::string units;
        for (const char byte : std::string("secret\r\n"))
            units += std::string{byte, '\0'};
        return units;
    }();
    const std::string plain = directory.Write("plain", "\xEF\xBB\xBF secret\n");
    const std::string wide = directory.Write("wide", utf16);
    const std::string none = "KBAGENT_PASSWORD=";
    Run(0, {"snapshots", "-p", plain}, {}, {none});
    Run(0, {"snapshots", "-p", wide}, {}, {"KBAGENT_PASSWORD=ignored"});
    Run(0, {"snapshots", "--password-command", "printf '%s\\n' \"secret\""}, {}, {none});
    const std::string log = directory / "log";
    Run(0, {"--log", log, "snapshots", "--password-command", "printf secret"}, {}, {none});
    Run(0, {"--log", log, "snapshots", "--password-command=printf secret"}, {}, {none});
    EXPECT_TRUE(Holds(ReadFile(log), "--password-command"));
    EXPECT_EQ(ReadFile(log).find("secret"), std::string::npos) << ReadFile(log);
    Run(1, {"snapshots", "--password-command", "false"}, {}, {none});
    Run(1, {"snapshots", "--password-command", "printenv KBAGENT_REST_PASSWORD"}, {},
        {none, "KBAGENT_REST_PASSWORD=secret"});
    Run(1, {"snapshots", "--password-command", "printenv RESTIC_REPOSITORY"}, {},
        {none, "RESTIC_REPOSITORY=rest:https://user:secret@host/"});
    Run(2, {"snapshots", "--password-command", "false", "-p", plain});
    Run(0, {"snapshots"}, {}, {none, "RESTIC_PASSWORD_FILE=" + plain});
    Run(0, {"snapshots"}, {},
        {none, "KBAGENT_REPOSITORY=", "RESTIC_REPOSITORY=repo", "RESTIC_PASSWORD=secret"});
    Run(0, {"snapshots"}, {}, {"RESTIC_PASSWORD_FILE=" + wide, "RESTIC_PASSWORD_COMMAND=false"});
    Run(2, {"snapshots"}, {}, {"KBAGENT_REPOSITORY="});
    Run(0, {"snapshots", "--repository-file", directory.Write("place", repository + "\n")}, {},
        {"KBAGENT_REPOSITORY=/none"});
    EXPECT_TRUE(Holds(Run(1, {"snapshots", "-r", "sftp:user:pw@host"}).errors, "sftp:"));
    EXPECT_TRUE(Holds(Run(1, {"init", "-r", "http://user:pw@host/r"}).errors, "rest:https://HOST/PATH/"));
    EXPECT_FALSE(fs::exists(directory / "http:"));
    EXPECT_TRUE(Holds(Run(1, {"snapshots"}, {}, {none}).errors, "--password-file or KBAGENT_PASSWORD_FILE"));
    for (const std::string place :
         {"sftp://user:pw@host", "http://user:pw@host/r", "s3:https://user:pw@host/bucket",
          "rest:http://user:pw@host:0/", "rest:http://user:pw@127.0.0.1:1/"}) {
        const ProgramResult result = Run(-1, {"--log", log, "snapshots", "-r", place});
        EXPECT_NE(result.exitCode, 0) << place;
        EXPECT_EQ((result.errors + Run(2, {"unlock", place}).errors + ReadFile(log)).find("user:pw"),
                  std::string::npos)
            << place;
    }
}

TEST_F(RepositoryCommands, PasswordsAreNotEchoed)
{
    Create();
    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child < 0)
        GTEST_SKIP() << "no terminals are mounted here";
    if (child == 0) {
        alarm(20);
        unsetenv("KBAGENT_PASSWORD");
        execl(KBAGENT_PROGRAM, "kbagent", "snapshots", "-r", repository.c_str(), nullptr);
        _exit(127);
    }
    std::string shown;
    for (char byte = 0; read(terminal, &byte, 1) == 1;) {
        shown += byte;
        if (shown == "enter password for repository: ") {
            EXPECT_EQ(write(terminal, "wrong\nsecret\n", 13), 13);
        }
    }
    close(terminal);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(status, 0) << shown;
    EXPECT_FALSE(Holds(shown, "secret")) << shown;
}

TEST_F(RepositoryCommands, ReadOnlyRepositoryIsReadWithoutLock)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to read as another user";
    SaveTrees(Create(), {[](const Id&) {
                  return R"({"nodes":[{"name":"a","type":"fifo"}]})";
              }});
    ASSERT_EQ(std::system(("chmod -R a+rX " + directory.Path()).c_str()), 0);
    const ProgramResult result = Run(0, {"ls", "-q"}, {.user = OrdinaryUser});
    EXPECT_EQ(result.output, "/a\n");
    EXPECT_TRUE(
        Holds(result.errors, "Failed to create a file in " + repository + "/locks: Permission denied"));
    EXPECT_EQ(Run(0, {"ls", "-q", "--no-lock"}, {.user = OrdinaryUser}).errors, "");
}

TEST_F(RepositoryCommands, LockIsRefreshedAndItsLossNoticed)
{
    using std::chrono::milliseconds;
    const Repo::Repository opened = Create();
    std::atomic<bool> isLost{false};
    LockSettings settings;
    settings.settling = milliseconds(1);
    settings.refreshInterval = milliseconds(200);
    settings.onLost = [&] {
        isLost = true;
    };
    {
        const RepositoryLock lock(opened, settings);
        const auto first = Files("locks");
        ASSERT_FALSE(first.empty()); // the lock may be being refreshed
        const RepositoryLock other(opened, settings);
        LockSettings exclusive = settings;
        exclusive.isExclusive = true;
        EXPECT_THROW(RepositoryLock(opened, exclusive), LockedError);
        for (int i = 0; i < 100 && fs::exists(first.front()); ++i)
            std::this_thread::sleep_for(milliseconds(50));
        EXPECT_FALSE(fs::exists(first.front()));
        EXPECT_FALSE(isLost);
    }
    EXPECT_TRUE(Files("locks").empty());
    // A lock that another process is still writing is read again.
    settings.unreadableWait = milliseconds(200);
    const std::string unread = repository + "/locks/" + std::string(64, '0');
    std::ofstream(unread) << "part";
    EXPECT_THROW(RepositoryLock(opened, settings), LockedError);
    {
        std::thread writer([&] {
            std::this_thread::sleep_for(milliseconds(300));
            fs::remove(unread);
        });
        EXPECT_NO_THROW(RepositoryLock(opened, settings));
        writer.join();
    }
    settings.expiry = milliseconds(1);
    settings.refreshInterval = milliseconds(100);
    const RepositoryLock lock(opened, settings);
    for (int i = 0; i < 100 && !isLost; ++i) {
        for (const auto& file : Files("locks"))
            fs::remove(file);
        std::this_thread::sleep_for(milliseconds(50));
    }
    EXPECT_TRUE(isLost);
    EXPECT_TRUE(Files("locks").empty());
}

TEST(NodeRecord, FieldsThatNodeLacksAreKept)
{
    Repo::Node node;
    node.name = "f";
    node.mtime.seconds = -5;
    node.mode = 0100644 & 0777;
    node.attributes = {{"user.a", {1}}};
    std::string note;
    KbagentMember member;
    member.user = "\xFF";
    member.attributes = {{"user.\xFF", {2, 3}}};
    AppendKbagentMember(member, node.unknown);
    ASSERT_EQ(node.unknown.size(), 1u);
    EXPECT_EQ(node.unknown[0].json, R"({"version":1,"user":"/w==","extended_attributes":)"
                                    R"([{"name":"dXNlci7/","value":"AgM="}]})");
    auto record = RecordOf(node, "/d/f", note);
    auto& metadata = record->AsUnixFileMetadata();
    EXPECT_EQ(metadata.GetExtendedAttributeMap().size(), 2u);
    EXPECT_EQ(static_cast<long long>(metadata.GetLastWriteTime()), -5);
    EXPECT_EQ(metadata.GetModeFlags(), static_cast<unsigned int>(S_IFREG) | 0644u);
    EXPECT_EQ(note, "");

    // A record of another kind takes the place of the fields.
    std::string ods;
    record->StringifyTo(ods);
    member.record = R"({"metadata_type":"ods","future":1})";
    const auto parsed = [&](const std::string& json) {
        node.unknown = {{"kbagent", json}};
        note.clear();
        return ReadKbagentMember(node, note);
    };
    node.unknown.clear();
    AppendKbagentMember(member, node.unknown);
    EXPECT_EQ(ReadKbagentMember(node, note)->record, member.record);
    EXPECT_TRUE(parsed(R"({"version":1,"later":[{}],"group":"YQ=="})")->group == "a");
    for (const char* text : {R"({"version":2,"user":7})", R"({"user":"YQ=="})", R"({"version":1,"user":7})",
                             "[]", R"({"version":1,"extended_attributes":[{"name":"dQBi","value":""}]})"}) {
        EXPECT_FALSE(parsed(text)) << text;
        EXPECT_NE(note, "") << text;
        EXPECT_EQ(RecordOf(node, "/f", note)->AsUnixFileMetadata().GetUserId(), 0u);
    }
    EXPECT_TRUE(Holds((parsed(R"({"version":2})"), note), "version 2 is not supported"));
    parsed(R"({"version":1,"record":)" + ods + "}");
    node.type = Repo::NodeType::Directory;
    EXPECT_TRUE(RecordOf(node, "/f", note)->AsUnixFileMetadata().IsDirectoryForRestore());
    EXPECT_TRUE(Holds(note, "of another type than the node"));
    for (const std::string& name : {std::string(), std::string("user.a\0b", 8)}) {
        node.type = Repo::NodeType::File;
        node.attributes = {{name, {1}}};
        node.unknown.clear();
        std::string json;
        RecordOf(node, "/f", note)->StringifyTo(json);
        node.attributes.clear();
        parsed(R"({"version":1,"record":)" + json + "}");
        EXPECT_TRUE(RecordOf(node, "/f", note)->AsUnixFileMetadata().GetExtendedAttributeMap().empty());
        EXPECT_TRUE(Holds(note, "the name of an attribute is empty or contains NUL")) << note;
    }
}

TEST_F(RepositoryCommands, CheckHintsAtMembersThatCanNotBeUsed)
{
    SaveTrees(Create(), {[](const Id&) {
                  const std::string rest = R"(,"type":"fifo","kbagent":{"version":)";
                  return R"({"nodes":[{"name":"a")" + rest + R"(1}},{"name":"b")" + rest +
                         R"(2}},{"name":"c")" + rest + R"(1,"record":{}}}]})";
              }});
    const std::string errors = Run(0, "check").errors;
    EXPECT_TRUE(Holds(errors, R"(entry "b": The member "kbagent" can't be used)")) << errors;
    EXPECT_TRUE(Holds(errors, "further entries with faults: 1")) << errors;
}

TEST_F(RepositoryCommands, ThreadsThatCanNotStartEndTheRun)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can run the program as another user";
    Create();
    directory.Write("file", std::string(3 << 20, 'x'));
    const std::string path = directory / "file";
    Run(0, "backup " + path); // those with few threads may all fail
    ASSERT_EQ(std::system(("chown -R 65534 " + directory.Path()).c_str()), 0);
    for (const std::string& command : {"backup " + path, std::string("check --read-data"),
                                       "dump latest " + path, std::string("restore latest -t out")}) {
        for (rlim_t threads = 1; threads <= 8; ++threads) {
            const auto prepare = [&] {
                std::filesystem::current_path(directory.Path());
                setenv("KBAGENT_REPOSITORY", repository.c_str(), 1);
                setenv("KBAGENT_PASSWORD", password.c_str(), 1);
                const rlimit limit{threads, threads};
                setrlimit(RLIMIT_NPROC, &limit);
            };
            const auto result =
                RunProgram(Words(command), {.user = Testing::OrdinaryUser, .prepare = prepare});
            EXPECT_TRUE(result.exitCode == 0 ||
                        (result.exitCode == 1 && Holds(result.errors, "Resource temporarily unavailable")))
                << command << " " << threads << ": " << result.exitCode << result.errors;
            EXPECT_TRUE(Files("locks").empty()) << command << " " << threads;
        }
    }
}

} // namespace
