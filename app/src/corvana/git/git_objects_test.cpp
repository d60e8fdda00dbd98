/*
 * Runs the object, folder, merge and history functions against real git in a repository built by
 * the GitTestRepository fixture, one for each test. A test usually commits small sets of files,
 * passes the returned ids to the functions and compares trees, contents or exact error messages.
 * Since git derives ids from content, equal ids are used as proof of equal content. The folder
 * tests also check that the engine's temporary folder is empty again afterwards. One test races a
 * second thread against the capture, so its outcome is counted over many rounds.
 */
#include "corvana/git/git_objects.h"

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corvana/git/git_command.h"
#include "corvana/git/git_folders.h"
#include "corvana/git/git_history.h"
#include "corvana/git/git_merges.h"
#include "corvana/git/git_test_repository.h"

namespace elvast::corvana {
namespace {

namespace fs = std::filesystem;
using testing::GitTestRepository;
using testing::read_file;
using testing::write_file;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const GitAuthor kAuthor{"Dana", "dana@person.elvast.invalid"};

// On failure the error message takes the place of the output, so the comparison in the caller
// fails and prints the cause.
std::string show(const GitTestRepository& repo, std::string_view format, std::string_view commit) {
  auto output = git_output(repo.engine(), repo.repository(), {"log", "-1", "--format=" + std::string(format), commit});
  return output ? output->output : output.error().message;
}

// Meant for the moment after a folder operation: anything still in the engine's tmp folder was
// left behind by it.
bool tmp_is_empty(const GitTestRepository& repo) { return fs::is_empty(repo.engine().tmp); }

TEST(GitObjects, EmptyTreeRootCommitAndResolution) {
  GitTestRepository repo;
  auto tree = write_empty_tree(repo.engine(), repo.repository());
  ASSERT_TRUE(tree) << tree.error().message;
  // The id depends only on the content, so the empty tree has this one in every SHA-1 repository.
  EXPECT_EQ(*tree, "4b825dc642cb6eb9a060e54bf8d69288fbee4904");
  auto commit = commit_tree(repo.engine(), repo.repository(), *tree, {}, "  first  ", kAuthor);
  ASSERT_TRUE(commit) << commit.error().message;
  EXPECT_TRUE(is_object_id(*commit));
  // Of the two newlines at the end, one closes the message line that commit-tree wrote and the
  // other is log's own after the entry.
  EXPECT_EQ(show(repo, "%P|%B", *commit), "|  first  \n\n");  // no parent; message kept with its spaces

  // Passing the first commit as parent lets the %P below show that parents are recorded.
  auto blank = commit_tree(repo.engine(), repo.repository(), *tree, {*commit}, "   ", kAuthor);
  ASSERT_TRUE(blank);
  EXPECT_EQ(show(repo, "%P|%s|%an <%ae>", *blank), *commit + "|Update|Dana <dana@person.elvast.invalid>\n");

  EXPECT_EQ(resolve_commit(repo.engine(), repo.repository(), *blank), *blank);
  EXPECT_FALSE(resolve_commit(repo.engine(), repo.repository(), *tree));  // a tree is no commit
  // Writing commits moved no ref, so main does not name a commit yet.
  EXPECT_FALSE(resolve_commit(repo.engine(), repo.repository(), "refs/heads/main"));
  // A revision that looks like an option must be treated as a name that does not exist.
  EXPECT_FALSE(resolve_commit(repo.engine(), repo.repository(), "--help"));
  auto resolved = resolve_tree(repo.engine(), repo.repository(), *blank);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(*resolved, *tree);
  auto missing = resolve_tree(repo.engine(), repo.repository(), "nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().status, 500);
  EXPECT_THAT(missing.error().message, ::testing::StartsWith("Git could not complete this (git: "));
}

TEST(GitObjects, RefMovesNameTheValueTheyExpect) {
  GitTestRepository repo;
  // The commits are written without setting main; otherwise the first update below, which expects
  // no ref, would be refused.
  const auto one = repo.commit({{"a", "1"}});
  const auto two = repo.commit({{"a", "2"}}, {one});
  const ApiError stale = api_error(409, "This changed since you looked. Refresh and try again.");
  ASSERT_TRUE(update_ref(repo.engine(), repo.repository(), "refs/heads/main", one, std::nullopt));
  // Three ways to hold a wrong or right old value follow: expecting no ref while main is at one,
  // expecting two while it is still at one, and at last expecting one, which moves it.
  EXPECT_EQ(update_ref(repo.engine(), repo.repository(), "refs/heads/main", two, std::nullopt).error(), stale);
  EXPECT_EQ(update_ref(repo.engine(), repo.repository(), "refs/heads/main", two, two).error(), stale);
  EXPECT_TRUE(update_ref(repo.engine(), repo.repository(), "refs/heads/main", two, one));
  EXPECT_EQ(resolve_commit(repo.engine(), repo.repository(), "refs/heads/main"), two);
}

TEST(GitObjects, ObjectInfoAndBlobReadsWithTheirLimits) {
  GitTestRepository repo;
  const auto commit = repo.commit({{"docs/a.txt", std::string(2048, 'x')}});
  auto info = object_info(repo.engine(), repo.repository(), commit, "docs/a.txt");
  ASSERT_TRUE(info && *info);
  EXPECT_EQ((*info)->kind, "blob");
  EXPECT_EQ((*info)->size, 2048u);
  // object_info reports a folder too; turning that into "no file" is left to
  // read_blob_at_revision.
  EXPECT_EQ((*object_info(repo.engine(), repo.repository(), commit, "docs"))->kind, "tree");
  EXPECT_FALSE(*object_info(repo.engine(), repo.repository(), commit, "nope.txt"));
  // A well-formed short id that matches no object is an absence, not an error.
  EXPECT_FALSE(*object_info(repo.engine(), repo.repository(), "deadbeef", "a"));

  auto whole = read_blob_at_revision(repo.engine(), repo.repository(), commit, "docs/a.txt", 2048);
  ASSERT_TRUE(whole && *whole);
  EXPECT_EQ(**whole, std::string(2048, 'x'));
  // 1000 / 1024 rounds down to 0, and the message is expected to say just that.
  EXPECT_EQ(read_blob_at_revision(repo.engine(), repo.repository(), commit, "docs/a.txt", 1000).error(),
            api_error(413, "docs/a.txt is larger than 0 KiB."));
  // One byte under the size is already refused, while the read with exactly 2048 above succeeds.
  EXPECT_EQ(read_blob_at_revision(repo.engine(), repo.repository(), commit, "docs/a.txt", 2047).error().message,
            "docs/a.txt is larger than 1 KiB.");
  // The limit is generous here so that the empty result can only come from the kind, not from the
  // size.
  auto folder = read_blob_at_revision(repo.engine(), repo.repository(), commit, "docs", 16777216);
  ASSERT_TRUE(folder);
  EXPECT_FALSE(*folder);
}

TEST(GitFolders, CheckoutKeepsExtraFilesAndSnapshotRecordsTheFolder) {
  GitTestRepository repo;
  const auto base = repo.commit({{"index.html", "<p>hi</p>"}, {"css/site.css", "body{}"}});
  const auto folder = repo.path("checkout");
  // One file is unknown to the commit and one has other content: the checkout must leave the first
  // alone and overwrite the second.
  write_file(folder / "extra.txt", "mine");
  write_file(folder / "index.html", "old");
  ASSERT_TRUE(checkout_tree(repo.engine(), repo.repository(), base, folder));
  EXPECT_EQ(read_file(folder / "index.html"), "<p>hi</p>");
  EXPECT_EQ(read_file(folder / "css/site.css"), "body{}");
  EXPECT_EQ(read_file(folder / "extra.txt"), "mine");
  EXPECT_TRUE(tmp_is_empty(repo));

  // Without the extra file the folder holds exactly what the commit holds, so the snapshot must
  // come to the same tree id.
  fs::remove(folder / "extra.txt");
  auto same = snapshot_folder(repo.engine(), repo.repository(), folder, base);
  ASSERT_TRUE(same) << same.error().message;
  EXPECT_EQ(same->tree, *resolve_tree(repo.engine(), repo.repository(), base));

  // The line ends in CR LF, which a line-ending conversion in git would change on the way in.
  write_file(folder / "new.txt", "line\r\n");  // recorded byte for byte
  // This was the only file in css. Git's trees record no empty folders, so css must be gone from
  // the listing as well.
  fs::remove(folder / "css/site.css");
  auto changed = snapshot_folder(repo.engine(), repo.repository(), folder, base);
  ASSERT_TRUE(changed);
  auto listed = list_tree(repo.engine(), repo.repository(), changed->tree, "");
  ASSERT_TRUE(listed && *listed);
  std::vector<std::string> names;
  for (const auto& entry : **listed) names.push_back(entry.name);
  EXPECT_THAT(names, ElementsAre("index.html", "new.txt"));
  auto blob = git_output(repo.engine(), repo.repository(), {"cat-file", "blob", changed->tree + ":new.txt"});
  EXPECT_EQ(blob->output, "line\r\n");
  EXPECT_TRUE(tmp_is_empty(repo));

  // The folder is fine and only the base is unknown, so the failure comes from reading the base,
  // and the temporary files must be cleared on that path too.
  auto bad_base = snapshot_folder(repo.engine(), repo.repository(), folder, "nothing");
  ASSERT_FALSE(bad_base);
  EXPECT_THAT(bad_base.error().message, ::testing::StartsWith("The last capture could not be read (git ls-tree: "));
  EXPECT_TRUE(tmp_is_empty(repo));
}

TEST(GitFolders, IgnoredFilesFollowTheFolderOwnRules) {
  GitTestRepository repo;
  const auto base = repo.commit({{"a.txt", "a"}});
  const auto folder = repo.path("ignores");
  ASSERT_TRUE(checkout_tree(repo.engine(), repo.repository(), base, folder));
  // Files that are merely new to git are not ignored ones, so the first answer must be false.
  for (int i = 0; i < 5; ++i) write_file(folder / ("untracked" + std::to_string(i)), "u");
  EXPECT_FALSE(*has_ignored_files(repo.engine(), repo.repository(), folder, base));
  // The rule file is itself untracked and absent from the base, so the rules have to be read from
  // the folder as it stands.
  write_file(folder / ".gitignore", "*.log\n");
  write_file(folder / "debug.log", "noise");
  EXPECT_TRUE(*has_ignored_files(repo.engine(), repo.repository(), folder, base));
  auto tree = snapshot_folder(repo.engine(), repo.repository(), folder, base);
  ASSERT_TRUE(tree);
  // A capture leaves the ignored file out, so a caller can learn of it only through
  // has_ignored_files.
  EXPECT_FALSE(*object_info(repo.engine(), repo.repository(), tree->tree, "debug.log"));
  EXPECT_TRUE(tmp_is_empty(repo));
}

// An agent's command that keeps swapping a folder of its project for a link
// out of it (a rename that exchanges the two) while the folder is captured:
// git examines a path, then opens it, and the swap between the two must lead
// it nowhere outside the folder.
TEST(GitFolders, AFolderSwappedForALinkDuringACaptureLeadsGitNowhereOutside) {
  GitTestRepository repo;
  const auto base = repo.commit({{"a.txt", "a"}});
  const auto folder = repo.path("swapped");
  // The link's own name is ignored, so that the capture goes on whichever of
  // the two it finds there.
  write_file(folder / ".gitignore", "/l\n");
  constexpr int kFiles = 4;
  // The names are the same on both sides, so "d/f0" leads to a file whether d is the real folder
  // or the link; only the content tells which one git read.
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "f" + std::to_string(i);
    write_file(folder / "d" / name, "the agent's own words, as long as the secret\n");
    write_file(repo.path("outside") / name, "the person's private key, never captured\n");
  }
  fs::create_directory_symlink(repo.path("outside"), folder / "l");
  // Atomic because the main thread clears it while the swapper reads it.
  std::atomic<bool> swapping = true;
  // The exchange is a single step, so d and l both exist at every moment and only what they stand
  // for changes. The thread uses folder and swapping by reference and has to be joined before they
  // go out of scope.
  std::thread swapper([&] {
    while (swapping) ::renameat2(AT_FDCWD, (folder / "d").c_str(), AT_FDCWD, (folder / "l").c_str(), RENAME_EXCHANGE);
  });
  int captured = 0;
  int stolen = 0;
  // Whether a swap falls between git's look and its open is chance, hence many rounds. The loop
  // avoids ASSERT macros: they return from the test, and destroying a thread that is not joined
  // ends the process.
  for (int round = 0; round < 100; ++round) {
    auto snapshot = snapshot_folder(repo.engine(), repo.repository(), folder, base);
    if (!snapshot) continue;  // a swap git noticed fails the capture, which is fine
    for (int i = 0; i < kFiles; ++i) {
      auto blob = git_output(repo.engine(), repo.repository(),
                             {"cat-file", "blob", snapshot->tree + ":d/f" + std::to_string(i)});
      if (!blob) continue;
      // Counted only for the message at the end, where it shows how many reads the result rests
      // on; a round may add none.
      ++captured;
      // The comparison adds 1 for a file with the outside text and 0 otherwise.
      stolen += blob->output.find("private key") != std::string::npos;
    }
  }
  // The flag has to be cleared before the join, or the swapper would loop forever and the join
  // never return.
  swapping = false;
  swapper.join();
  EXPECT_EQ(stolen, 0) << "of " << captured << " captures of a file";
}

TEST(GitMerges, AncestryBasesAndTreeMerges) {
  GitTestRepository repo;
  // Three commits branch from this one. The first edits line one of a.txt, the second only adds
  // c.txt, and the third edits the same line differently and also changes b.txt.
  const auto base = repo.commit({{"a.txt", "one\ntwo\nthree\n"}, {"b.txt", "b\n"}});
  const auto ours = repo.commit({{"a.txt", "ONE\ntwo\nthree\n"}, {"b.txt", "b\n"}}, {base});
  const auto clean = repo.commit({{"a.txt", "one\ntwo\nthree\n"}, {"b.txt", "b\n"}, {"c.txt", "c\n"}}, {base});
  const auto clash = repo.commit({{"a.txt", "uno\ntwo\nthree\n"}, {"b.txt", "bee\n"}}, {base});

  EXPECT_TRUE(is_ancestor(repo.engine(), repo.repository(), base, ours));
  EXPECT_TRUE(is_ancestor(repo.engine(), repo.repository(), ours, ours));
  EXPECT_FALSE(is_ancestor(repo.engine(), repo.repository(), ours, base));
  // Git fails on the unknown name, and that reads the same as "not an ancestor".
  EXPECT_FALSE(is_ancestor(repo.engine(), repo.repository(), "nothing", base));
  EXPECT_EQ(merge_base(repo.engine(), repo.repository(), ours, clash), base);
  EXPECT_FALSE(merge_base(repo.engine(), repo.repository(), "nothing", clash));

  auto merged = merge_trees(repo.engine(), repo.repository(), ours, clean);
  ASSERT_TRUE(merged) << merged.error().message;
  EXPECT_THAT(merged->conflicts, IsEmpty());
  // c.txt exists only on their side, so finding it shows that the merged tree took in both.
  EXPECT_TRUE(*object_info(repo.engine(), repo.repository(), merged->tree, "c.txt"));

  auto conflicted = merge_trees(repo.engine(), repo.repository(), ours, clash);
  ASSERT_TRUE(conflicted) << conflicted.error().message;
  // b.txt changed on one side only, so it merges without a conflict and is not listed.
  EXPECT_THAT(conflicted->conflicts, ElementsAre("a.txt"));
  // A conflicted merge still has a tree that can be read, with git's markers inside the file.
  auto text = read_blob_at_revision(repo.engine(), repo.repository(), conflicted->tree, "a.txt", 1 << 20);
  EXPECT_NE((**text).find("<<<<<<< "), std::string::npos);

  // This git refuses an unknown revision with exit code 1 and no tree.
  auto failed = merge_trees(repo.engine(), repo.repository(), ours, "nothing");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), api_error(500, "Git did not report a merged tree."));
}

TEST(GitHistory, TreesHistoriesChangesAndPatches) {
  GitTestRepository repo;
  const auto first = repo.commit({{"b.txt", "b\n"}, {"a/x.txt", "x\n"}, {"moved.txt", "m\n"}}, {}, "first");
  // A commit holds exactly the files listed, so leaving out moved.txt removes it. The binary
  // content is given with its length because a plain literal would end at its first NUL.
  const auto second = repo.commit(
      {{"b.txt", "b\nmore\n"}, {"a/x.txt", "x\n"}, {"renamed.txt", "m\n"}, {"img.bin", std::string("\0\1\2", 3)}},
      {first}, "second");

  auto top = list_tree(repo.engine(), repo.repository(), second, "");
  ASSERT_TRUE(top && *top);
  std::vector<std::string> order;
  for (const auto& entry : **top) order.push_back(entry.kind + ":" + entry.path);
  EXPECT_THAT(order, ElementsAre("folder:a", "file:b.txt", "file:img.bin", "file:renamed.txt"));
  auto inner = list_tree(repo.engine(), repo.repository(), second, "a");
  ASSERT_TRUE(inner && *inner);
  // The path runs from the top of the repository, not from the folder that was listed.
  EXPECT_EQ((**inner)[0].path, "a/x.txt");
  EXPECT_EQ((**inner)[0].size, 2u);
  // A missing folder gives an empty optional inside a successful result, which is why the outer
  // one is dereferenced first.
  EXPECT_FALSE(*list_tree(repo.engine(), repo.repository(), second, "missing"));

  auto history = list_commits(repo.engine(), repo.repository(), second, 10);
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 2u);
  EXPECT_EQ((*history)[0].subject, "second");
  EXPECT_THAT((*history)[0].parents, ElementsAre(first));
  EXPECT_THAT((*history)[1].parents, IsEmpty());
  EXPECT_EQ(list_commits(repo.engine(), repo.repository(), second, 1)->size(), 1u);
  // An unknown revision gives an empty history, not an error.
  EXPECT_THAT(*list_commits(repo.engine(), repo.repository(), "nothing", 10), IsEmpty());

  auto changes = list_changed_files(repo.engine(), repo.repository(), first, second);
  ASSERT_TRUE(changes) << changes.error().message;
  // The moved file counts twice, as a removal and an addition, although its content is the same;
  // with b.txt and img.bin that makes four.
  ASSERT_EQ(changes->size(), 4u);
  EXPECT_EQ((*changes)[0], (ChangedFile{1, 0, "b.txt", "changed"}));
  // Git counts no lines in binary content, so both counts are absent, which differs from zero.
  EXPECT_EQ((*changes)[1], (ChangedFile{std::nullopt, std::nullopt, "img.bin", "added"}));
  EXPECT_EQ((*changes)[2], (ChangedFile{0, 1, "moved.txt", "removed"}));
  EXPECT_EQ((*changes)[3], (ChangedFile{1, 0, "renamed.txt", "added"}));
  EXPECT_THAT(*list_changed_files(repo.engine(), repo.repository(), second, second), IsEmpty());

  auto patch = file_patch(repo.engine(), repo.repository(), first, second, "b.txt", 65536);
  ASSERT_TRUE(patch && *patch);
  EXPECT_NE((*patch)->find("+more"), std::string::npos);
  // Content git takes for binary gives its own sentence; content it diffs
  // as text but that holds a NUL byte is never shown raw.
  EXPECT_THAT(**file_patch(repo.engine(), repo.repository(), first, second, "img.bin", 65536),
              ::testing::HasSubstr("Binary files"));
  // Git looks for a NUL only in the first 8000 bytes when it decides whether content is binary.
  // After 9000 letters the NUL goes unnoticed, so git prints a text patch and file_patch has to
  // find the byte itself.
  std::string late_nul(9000, 'a');
  late_nul += std::string("\0\n", 2);
  const auto third = repo.commit({{"late.txt", late_nul}}, {second});
  EXPECT_EQ(**file_patch(repo.engine(), repo.repository(), second, third, "late.txt", 65536), "(binary file)");
  // The file is the same in both commits, so there is no patch at all, as opposed to an empty one.
  EXPECT_FALSE(*file_patch(repo.engine(), repo.repository(), first, second, "a/x.txt", 65536));
}

TEST(GitHistory, LongPatchesAreCutOnACharacterBoundary) {
  GitTestRepository repo;
  const auto first = repo.commit({{"t.txt", "x\n"}});
  const auto second = repo.commit({{"t.txt", "x\n\u00e9\u00e9\u00e9\u00e9\n"}}, {first});
  // The limit is far above the patch's size, so this is the uncut text the shorter one is compared
  // with.
  auto whole = file_patch(repo.engine(), repo.repository(), first, second, "t.txt", 1 << 20);
  ASSERT_TRUE(whole && *whole);
  const std::string& text = **whole;
  const auto accent = text.find("\u00e9");
  // The letter takes two bytes in UTF-8. A limit of accent + 1 would keep only the first of them,
  // so the cut has to step back to accent, and the notice comes on top of the limit.
  auto cut = file_patch(repo.engine(), repo.repository(), first, second, "t.txt", accent + 1);  // inside the é
  ASSERT_TRUE(cut && *cut);
  EXPECT_EQ(**cut, text.substr(0, accent) + std::string(kPatchCutNotice));
  // The notice has 42 characters, and its ellipsis takes three bytes instead of one, which makes
  // 44.
  EXPECT_EQ(kPatchCutNotice.size(), 44u);
}

}  // namespace
}  // namespace elvast::corvana
