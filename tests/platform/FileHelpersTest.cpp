// The owned file descriptor and the path resolver, over files made in a temporary folder.
#include "platform/FileDescriptor.h"
#include "platform/ResolvedPath.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <unistd.h>

namespace {

bool IsOpen(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

class FileHelpersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "sectorix-files-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        m_dir = pattern;
        std::ofstream(m_dir / "file") << "x";
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::filesystem::path m_dir;
};

TEST_F(FileHelpersTest, DescriptorClosesWhenItsLastOwnerGoes)
{
    int raw = -1;
    {
        CFileDescriptor first = CFileDescriptor::Open((m_dir / "file").string(), O_RDONLY);
        ASSERT_TRUE(first);
        raw = first.Get();
        EXPECT_NE(::fcntl(raw, F_GETFD) & FD_CLOEXEC, 0) << "never inherited by a program the user starts";
        CFileDescriptor second = std::move(first);
        EXPECT_FALSE(first);
        EXPECT_TRUE(IsOpen(raw));
        second = CFileDescriptor();
        EXPECT_FALSE(IsOpen(raw)) << "assigning over an owner closes what it held";
        CFileDescriptor third = CFileDescriptor::Open((m_dir / "file").string(), O_RDONLY);
        raw = third.Get();
    }
    EXPECT_FALSE(IsOpen(raw));

    errno = 0;
    const CFileDescriptor missing = CFileDescriptor::Open((m_dir / "missing").string(), O_RDONLY);
    EXPECT_FALSE(missing);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(FileHelpersTest, PathsResolveThroughLinksAndDotDot)
{
    std::filesystem::create_directory(m_dir / "block");
    std::filesystem::create_directory_symlink(m_dir / "block", m_dir / "class");
    std::filesystem::create_symlink("../file", m_dir / "block" / "link");
    const std::string canonical = std::filesystem::canonical(m_dir / "file").string();
    EXPECT_EQ(ResolvedPath::Of((m_dir / "class" / "link").string()), canonical);
    EXPECT_EQ(ResolvedPath::LeafOf((m_dir / "class" / "..").string()),
              std::filesystem::canonical(m_dir).filename().string());
    EXPECT_EQ(ResolvedPath::LeafOf((m_dir / "class").string()), "block");
    EXPECT_FALSE(ResolvedPath::Of((m_dir / "class" / "missing").string()));
}

}  // namespace
