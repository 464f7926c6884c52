// Tests of tools/chunked-capture: a capture split into chunks run side by
// side and joined is the single capture, byte for byte, also when a chunk
// fails once and is run again, and also through a Slurm job array on a
// one-node cluster the test starts on this machine.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <map>
#include <string>
#include <vector>

#include "support/test_util.h"
#include "tools/sample_presentation.h"

using namespace qvtest;
namespace fs = std::filesystem;

namespace {

// Runs the script with `arguments` from `dir` (after `prefix`: variables,
// a time limit); its exit status and its standard error in `err`.
int runScript(const std::string& dir, const std::string& arguments, std::string& err,
              const std::string& prefix = "") {
    const std::string errFile = dir + "/script-err.txt";
    const std::string command = "cd '" + dir + "' && SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy " + prefix + "'" +
                                std::string(QV_SOURCE_DIR) + "/tools/chunked-capture' " + arguments + " 2>'" +
                                errFile + "'";
    const int status = std::system(command.c_str());
    err = readFile(errFile);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The single capture the chunked ones are compared with.
void captureSingle(const std::string& dir, const std::string& sample) {
    RunResult run = runQuorvane(
        {"--capture", dir + "/single", "--fps", "3", "--until-frame", "4400", "--size", "640x480", sample}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
}

void expectSameFolder(const std::string& expectedFolder, const std::string& folder) {
    const std::map<std::string, std::string> expected = folderFiles(expectedFolder);
    const std::map<std::string, std::string> joined = folderFiles(folder);
    ASSERT_EQ(expected.size(), 401u);
    EXPECT_EQ(joined.size(), expected.size());
    for (const auto& [name, bytes] : expected)
        EXPECT_TRUE(joined.count(name) && joined.at(name) == bytes) << name << " differs from the single capture's";
}

// A TCP port nobody listens on now.
int freePort() {
    const int socketFd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(socketFd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(socketFd);
    return port;
}

// A one-node Slurm cluster of its own in `root`: munged, slurmctld and
// slurmd on this machine with a configuration, key, ports and state folders
// of their own; the daemons are stopped when it goes.
class SlurmCluster {
public:
    explicit SlurmCluster(const std::string& root) : root_(root) {}

    ~SlurmCluster() {
        for (const char* name : {"slurmd.pid", "slurmctld.pid", "munge/pid"}) {
            const std::string text = readFile(root_ + "/" + name);
            const pid_t pid = static_cast<pid_t>(std::atol(text.c_str()));
            if (pid > 1) kill(pid, SIGTERM);
        }
    }

    std::string conf() const { return root_ + "/slurm.conf"; }

    // Starts the daemons and waits for the node to be idle; false with what
    // they said in `why`.
    bool start(std::string& why) {
        const std::string r = root_;
        for (const char* folder : {"state", "spool", "log", "munge"}) fs::create_directories(r + "/" + folder);
        fs::permissions(r + "/munge", fs::perms::owner_all);
        char host[256] = {};
        gethostname(host, sizeof host - 1);
        const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
        writeFile(conf(), "ClusterName=qvtest\nSlurmctldHost=" + std::string(host) +
                              "\nAuthType=auth/munge\nCredType=cred/munge\nAuthInfo=socket=" + r +
                              "/munge/socket\nSlurmUser=root\nSlurmdUser=root\nSlurmctldPort=" +
                              std::to_string(freePort()) + "\nSlurmdPort=" + std::to_string(freePort()) +
                              "\nStateSaveLocation=" + r + "/state\nSlurmdSpoolDir=" + r +
                              "/spool\nSlurmctldPidFile=" + r + "/slurmctld.pid\nSlurmdPidFile=" + r +
                              "/slurmd.pid\nSlurmctldLogFile=" + r + "/log/slurmctld.log\nSlurmdLogFile=" + r +
                              "/log/slurmd.log\nProctrackType=proctrack/linuxproc\nTaskPlugin=task/none\n"
                              "SelectType=select/cons_tres\nSelectTypeParameters=CR_Core\nMpiDefault=none\n"
                              "ReturnToService=2\nJobAcctGatherType=jobacct_gather/none\nNodeName=" +
                              host + " CPUs=" + std::to_string(cpus) +
                              " State=UNKNOWN\nPartitionName=main Nodes=ALL Default=YES MaxTime=INFINITE State=UP\n");
        const std::string script =
            "cd '" + r + "' && head -c 1024 /dev/urandom > munge/munge.key && chmod 600 munge/munge.key && "
            "munged -f --key-file=munge/munge.key --socket=munge/socket --pid-file=munge/pid "
            "--log-file=munge/log --seed-file=munge/seed && export SLURM_CONF='" + conf() + "' && "
            "slurmctld -c && slurmd && for i in $(seq 60); do "
            "[ \"$(sinfo -h -o %T 2>/dev/null)\" = idle ] && exit 0; sleep 0.5; done; exit 1";
        if (std::system(("( " + script + " ) > '" + r + "/start.txt' 2>&1").c_str()) == 0) return true;
        why = readFile(r + "/start.txt") + readFile(r + "/log/slurmctld.log") + readFile(r + "/log/slurmd.log");
        return false;
    }

private:
    std::string root_;
};

}  // namespace

// 400 frames at 3 frames a second (11 frame units each) in three chunks:
// frames 0-132, 133-265 and 266-399. A stand-in for the program fails the
// middle chunk's first run; it is run again and the join is still the
// single capture's folder.
TEST(ChunkedCapture, ThreeLocalChunksJoinedAreTheSingleCapture) {
    ScopedTempDir dir;
    const std::string sample = dir.path() + "/sample";
    ASSERT_TRUE(writeSamplePresentation(sample));
    captureSingle(dir.path(), sample);

    const std::string flaky = dir.path() + "/flaky-quorvane";
    writeFile(flaky, "#!/bin/sh\ncase \"$*\" in *'--frames 133:'*) [ -e '" + dir.path() +
                         "/failed-once' ] || { touch '" + dir.path() + "/failed-once'; exit 1; } ;; esac\nexec '" +
                         builtProgram("quorvane") + "' \"$@\"\n");
    chmod(flaky.c_str(), 0755);
    std::string err;
    const int status =
        runScript(dir.path(), "-k 3 -j 3 -q '" + flaky + "' joined sample --fps 3 --until-frame 4400 --size 640x480", err);
    ASSERT_EQ(status, 0) << err;
    EXPECT_NE(err.find("chunk 1 (frames 133 to 265) failed"), std::string::npos) << err;
    EXPECT_NE(err.find("running again: chunk 1"), std::string::npos) << err;
    EXPECT_NE(err.find("wrote " + dir.path() + "/joined: 400 frames"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(dir.path() + "/joined.chunks")) << "the work folder is cleared";

    expectSameFolder(dir.path() + "/single", dir.path() + "/joined");

    EXPECT_EQ(runScript(dir.path(), "-k 3 joined sample --fps 3 --until-frame 4400", err), 1);
    EXPECT_NE(err.find("joined exists; give --overwrite"), std::string::npos) << err;
}

// The same capture as a Slurm job array of three chunks and a join that
// depends on them, on a cluster of this machine alone.
TEST(ChunkedCapture, ASlurmJobArrayJoinedIsTheSingleCapture) {
    if (std::system("for p in sbatch squeue sinfo slurmctld slurmd munged; do command -v $p >/dev/null || exit 1; done") != 0)
        GTEST_SKIP() << "Slurm and munge are not installed (tools/setup-machine.sh installs slurm-wlm and munge)";
    if (geteuid() != 0) GTEST_SKIP() << "the one-node cluster runs its daemons and jobs as root";
    ScopedTempDir dir;
    SlurmCluster cluster(dir.path() + "/cluster");
    std::string why;
    ASSERT_TRUE(cluster.start(why)) << "the one-node Slurm cluster did not start:\n" << why;
    const std::string sample = dir.path() + "/sample";
    ASSERT_TRUE(writeSamplePresentation(sample));
    captureSingle(dir.path(), sample);

    std::string err;
    const int status = runScript(dir.path(),
                                 "-e slurm -k 3 joined sample --fps 3 --until-frame 4400 --size 640x480",
                                 err, "SLURM_CONF='" + cluster.conf() + "' timeout 240 ");
    ASSERT_EQ(status, 0) << err;
    EXPECT_NE(err.find("submitted the chunks as job"), std::string::npos) << err;
    EXPECT_NE(err.find("wrote " + dir.path() + "/joined: 400 frames"), std::string::npos) << err;
    expectSameFolder(dir.path() + "/single", dir.path() + "/joined");
}
