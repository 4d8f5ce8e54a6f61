// Conversion time (processor seconds) and peak memory of jpegmain (as zorvik-jpegconv) against
// djpeg -bmp -colors 256 -nosmooth, side by side on the same pictures.
//   zorvik-jpegbench [rounds] [picture.jpg ...]
// Without pictures it uses desktop-base's pictures and makes two large ones with
// cjpeg (3840x2160 baseline and progressive).
#include <fcntl.h>
#include <glob.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Runs both converters as child processes on the same pictures and compares their cost and their
// output. main gathers the pictures, then measures a one-pixel picture to learn each program's
// fixed cost. Each picture then goes through measure, which calls run for the two programs in turn
// and hands back medians. The last round's two output files are compared byte for byte, and the
// table shows the ratios with and without the fixed cost. Scratch files share one temporary
// folder, and the outputs are overwritten each round.
extern char **environ;

namespace {

// A status of -1 means that fork failed or that the child was ended by a signal; otherwise it is
// the child's exit code.
struct Run {
  double seconds = 0;  // user + system
  double wall = 0;
  long maxrssKiB = 0;
  int status = -1;
};

// fork and exec rather than posix_spawn: a child that shares the parent's memory
// until exec would report the parent's peak as its own.
Run run(const std::vector<std::string> &args, const std::string &stdoutFile = "/dev/null") {
  // The pointers borrow the strings in args, which stay alive through the call. execvp needs the
  // closing null pointer to find the end of the list.
  std::vector<char *> argv;
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  Run r;
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) return r;
  if (pid == 0) {
    // The child leaves with _exit, so it does not flush output buffers copied from the parent. A
    // file that cannot be opened and a program that cannot be started both show as status 127.
    int out = open(stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null = open("/dev/null", O_WRONLY);
    if (out < 0 || null < 0) _exit(127);
    dup2(out, 1);
    dup2(null, 2);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage ru;
  // wait4 gives the usage of this one child. getrusage with RUSAGE_CHILDREN would give the largest
  // peak of all children so far, which would mix the two programs.
  wait4(pid, &status, 0, &ru);
  r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Processor time of the child: what the conversion costs, whatever else the machine does.
  r.seconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
              static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  // Linux reports ru_maxrss in KiB, so no conversion is needed.
  r.maxrssKiB = ru.ru_maxrss;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string readAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sorts its own copy, so the caller's order stays. An even count gives the upper of the two middle
// values: for 1, 2, 3, 4 the index is 2 and the result 3. The list must not be empty, which holds
// because main allows no fewer than one round.
template <typename T>
T median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string selfDir() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  // readlink writes no closing zero, so the string is built from the returned length.
  std::string p(buf, static_cast<size_t>(n));
  return p.substr(0, p.find_last_of('/'));
}

// Writes a picture of smooth gradients, a checker pattern and noise, then has cjpeg encode it
// twice. A variant that cjpeg fails to make is left out of the list.
void makeLarge(const std::string &dir, std::vector<std::string> *pictures) {
  const int w = 3840, h = 2160;
  {
    // The inner block closes the stream, so the whole picture is on disk before cjpeg reads it.
    std::ofstream ppm(dir + "/large.ppm", std::ios::binary);
    ppm << "P6\n" << w << " " << h << "\n255\n";
    std::string row(static_cast<size_t>(w) * 3, '\0');
    // A fixed start value gives the same noise, and so the same picture, on each run.
    unsigned state = 12345;
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) {
        state = state * 1103515245u + 12345u;
        // The masked value is 0 to 15, so noise is -8 to 7. At x = 1920 red is 127 plus noise, 119
        // to 134; at x = 0 it can fall below zero, which is why the values are clamped.
        int noise = static_cast<int>((state >> 16) & 15) - 8;
        row[x * 3] = static_cast<char>(std::clamp(x * 255 / w + noise, 0, 255));
        row[x * 3 + 1] = static_cast<char>(std::clamp(y * 255 / h - noise, 0, 255));
        row[x * 3 + 2] = static_cast<char>(std::clamp(((x / 64 + y / 48) % 2) * 180 + 30 + noise, 0, 255));
      }
      ppm << row;
    }
  }
  if (run({"cjpeg", "-quality", "85", dir + "/large.ppm"}, dir + "/large.jpg").status == 0)
    pictures->push_back(dir + "/large.jpg");
  if (run({"cjpeg", "-quality", "85", "-progressive", dir + "/large.ppm"}, dir + "/large-progressive.jpg").status == 0)
    pictures->push_back(dir + "/large-progressive.jpg");
}

}  // namespace

int main(int argc, char **argv) {
  int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
  std::vector<std::string> pictures;
  for (int i = 2; i < argc; i++) pictures.push_back(argv[i]);
  char tmpl[] = "/tmp/zorvik-jpegbench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string dir = tmpl;
  if (pictures.empty()) {
    glob_t g;
    if (glob("/usr/share/desktop-base/*/login/*.jpg", 0, nullptr, &g) == 0) {
      std::vector<std::string> seen;  // the themes share some pictures
      for (size_t i = 0; i < g.gl_pathc && pictures.size() < 3; i++) {
        std::string data = readAll(g.gl_pathv[i]);
        // Compares whole contents, because the same picture can lie under several paths. A
        // duplicate does not count towards the limit of three.
        if (std::find(seen.begin(), seen.end(), data) != seen.end()) continue;
        seen.push_back(data);
        pictures.push_back(g.gl_pathv[i]);
      }
      globfree(&g);
    }
    makeLarge(dir, &pictures);
  }
  std::string ours = selfDir() + "/zorvik-jpegconv";
  std::string outD = dir + "/djpeg.bmp", outO = dir + "/ours.bmp";
  // Medians over the rounds of both programs on one picture, run alternately.
  auto measure = [&](const std::string &pic, double *td, double *to, long *md, long *mo) {
    std::vector<double> tD, tO;
    std::vector<long> mD, mO;
    for (int r = 0; r < rounds; r++) {
      Run d = run({"djpeg", "-bmp", "-colors", "256", "-nosmooth", "-outfile", outD, pic});
      Run o = run({ours, "-nosmooth", "-colors", "256", "-bmp", "Z:" + pic, "Z:" + outO});
      // One failed run ends the measurement without setting the results, so callers must not read
      // them after false.
      if (d.status != 0 || o.status != 0) {
        fprintf(stderr, "%s: djpeg %d, ours %d\n", pic.c_str(), d.status, o.status);
        return false;
      }
      tD.push_back(d.seconds);
      tO.push_back(o.seconds);
      mD.push_back(d.maxrssKiB);
      mO.push_back(o.maxrssKiB);
    }
    *td = median(tD), *to = median(tO), *md = median(mD), *mo = median(mO);
    return true;
  };
  // What each program costs before it converts anything: a picture of one pixel.
  std::ofstream(dir + "/tiny.ppm", std::ios::binary) << "P6\n1 1\n255\n" << std::string("\x80\x80\x80", 3);
  // The stream that wrote tiny.ppm was a temporary, closed at the end of its statement, so the
  // file is complete here.
  if (run({"cjpeg", dir + "/tiny.ppm"}, dir + "/tiny.jpg").status != 0) return 1;
  double t0D, t0O;
  long m0D, m0O;
  if (!measure(dir + "/tiny.jpg", &t0D, &t0O, &m0D, &m0O)) return 1;
  printf("start-up (1x1 picture): djpeg %.4f s %ld KiB, ours %.4f s %ld KiB\n", t0D, m0D, t0O, m0O);
  printf("times are processor seconds (user + system), medians of %d rounds\n\n", rounds);
  printf("%-36s %8s %8s %6s %8s %8s %6s | %6s %6s %s\n", "picture", "djpeg s", "ours s", "ratio", "djpeg K",
         "ours K", "ratio", "net t", "net m", "same");
  bool allSame = true;
  double worstTime = 0, worstMem = 0, worstNetTime = 0, worstNetMem = 0;
  for (const auto &pic : pictures) {
    double td, to;
    long md, mo;
    if (!measure(pic, &td, &to, &md, &mo)) return 1;
    bool same = readAll(outD) == readAll(outO);
    allSame = allSame && same;
    double rt = to / td, rm = static_cast<double>(mo) / static_cast<double>(md);
    // The conversion alone: what each program needs beyond its own start-up.
    double nt = (to - t0O) / (td - t0D);
    // Subtracting the start-up shows differences that it would hide. With 5200 against 5000 KiB
    // and start-ups of 3100 and 3000, the whole ratio is 1.04 but the net one is 2100 / 2000 =
    // 1.05.
    double nm = static_cast<double>(mo - m0O) / static_cast<double>(md - m0D);
    worstTime = std::max(worstTime, rt);
    worstMem = std::max(worstMem, rm);
    worstNetTime = std::max(worstNetTime, nt);
    worstNetMem = std::max(worstNetMem, nm);
    std::string name = pic.substr(pic.find_last_of('/') + 1);
    if (pic.find("desktop-base/") != std::string::npos) {
      // 13 is the length of "desktop-base/". The theme's folder goes before the file name, so
      // "desktop-base/x/login/a.jpg" becomes "x/a.jpg" and equal file names stay distinguishable.
      std::string theme = pic.substr(pic.find("desktop-base/") + 13);
      name = theme.substr(0, theme.find('/')) + "/" + name;
    }
    printf("%-36s %8.4f %8.4f %6.3f %8ld %8ld %6.3f | %6.3f %6.3f %s\n", name.c_str(), td, to, rt, md, mo, rm, nt,
           nm, same ? "yes" : "NO");
  }
  printf("\nworst ratio, whole process: time %.3f, peak memory %.3f\n", worstTime, worstMem);
  printf("worst ratio, conversion beyond start-up: time %.3f, peak memory %.3f (goal: at most 1.05)\n",
         worstNetTime, worstNetMem);
  std::string cleanup = dir;
  // rmdir removes only an empty folder, so a new scratch file must be added to this list. For a
  // file that was not made, unlink just fails.
  for (const char *f : {"/djpeg.bmp", "/ours.bmp", "/large.ppm", "/large.jpg", "/large-progressive.jpg", "/tiny.ppm",
                        "/tiny.jpg"})
    unlink((cleanup + f).c_str());
  rmdir(cleanup.c_str());
  // The end code tells only whether the outputs were identical; a ratio above the printed goal
  // does not change it.
  return allSame ? 0 : 1;
}
