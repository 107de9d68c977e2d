#include "run/scan_loop.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "run/interrupt.hpp"
#include "text/cache_line.hpp"
#include "text/format.hpp"
#include "text/stop.hpp"
#include "writers/centre_points.hpp"

namespace torva {

namespace {

// Scans a batch holds: enough work per hand-over that the locking costs
// nothing, few enough that the batches in flight stay small.
constexpr int batch_scans = 4;

// One scan to georeference, with what the reading stage found before it.
struct scan_job {
  std::unique_ptr<scan_record> rec = std::make_unique<scan_record>();
  std::int32_t iscan = 0;
  std::int32_t cursor = 1;     // trajectory cursor at the scan's start
  bool handled = false;        // has measurements to georeference
  bool skipped = false;        // scans before t1 came before this one ...
  double skip_time = 0.0;      // ... the last of them at this time
  std::size_t console_end = 0; // end of its reading-stage lines in the batch's console text
  std::size_t points_end = 0;  // end of its points in the batch's points
};

struct alignas(own_cache_lines) batch {
  explicit batch(std::size_t nwriters) : encoded(nwriters) {
    jobs.resize(batch_scans + 1); // one more for the lines after the last scan
    points.reserve(batch_scans * iscandim);
    orders.reserve(batch_scans * iscandim);
  }

  void reset() {
    njobs = 0;
    console.clear();
    points.clear();
    orders.clear();
    test_cal.clear();
    test_pcorr.clear();
    for (auto &e : encoded) e.clear();
    stats = run_statistics{};
    failure = nullptr;
    failure_job = 0;
    last = false;
  }

  std::vector<scan_job> jobs;
  int njobs = 0;
  byte_buffer console; // the reading stage's lines
  std::vector<surface_point> points;
  std::vector<point_order> orders; // one for each point
  byte_buffer test_cal, test_pcorr;
  std::vector<encoded_points> encoded; // per writer
  run_statistics stats;
  // A stop met at job failure_job: the lines of that job come out, nothing
  // after them.
  std::exception_ptr failure;
  int failure_job = 0;
  bool last = false; // the reading stage ended with this batch
  std::uint64_t seq = 0;
};

// The reading stage: fills batches with the scans to georeference and the
// console lines that come before each.
class alignas(own_cache_lines) scan_reader {
public:
  scan_reader(const scan_selection &selection, scan_loop_io &io)
      : selection_(selection), io_(io), epoch_(io.source.epoch()) {}

  // Fills b with up to batch_scans jobs; when the data or the window ends,
  // or a stop comes, one more job carries the lines after the last scan and
  // the stop, and b.last is set.
  void fill(batch &b) {
    b.reset();
    if (!ended_) {
      if (const int sig = interrupting_signal()) {
        // Carried as a stop read from the file would be: every batch
        // before this one is written first.
        try {
          stop_interrupted(sig, iscan_);
        } catch (...) {
          b.failure = std::current_exception();
        }
        ended_ = true;
      }
    }
    while (b.njobs < batch_scans && !ended_) {
      try {
        if (!next(b)) ended_ = true;
      } catch (...) {
        b.failure = std::current_exception();
        ended_ = true;
      }
    }
    if (!ended_) return;
    scan_job &tail = b.jobs[b.njobs++];
    tail.handled = false;
    tail.skipped = false;
    tail.console_end = b.console.size();
    if (b.failure) b.failure_job = b.njobs - 1;
    b.last = true;
  }

  std::int32_t iscan() const { return iscan_; }
  std::uint64_t measurements() const { return measurements_; }

private:
  // Reads scans up to the next one to georeference and makes it the next
  // job; false at the end of the data or the window.
  bool next(batch &b) {
    scan_job &job = b.jobs[b.njobs];
    scan_record &scan = *job.rec;
    for (;; ++iscan_) {
      const std::int32_t k = iscan_;
      bool more;
      try {
        more = io_.source.next(k, scan);
      } catch (...) {
        note_record(b, scan);
        throw;
      }
      note_record(b, scan);
      if (!more) return false;
      measurements_ += static_cast<std::uint64_t>(scan.n);
      if (io_.progress) io_.progress->update(io_.source.offset(), measurements_);
      if (k <= 5) b.console.append(scan_lines(k, scan));
      if (k == 5) b.console.append(centre_heading_lines());
      const auto verdict = selection_.judge(k, scan.scantime);
      if (verdict == scan_selection::verdict::early) {
        if (k % 10000 == 0) b.console.append(skip_lines(k, scan));
        pending_skip_ = true;
        skip_time_ = scan.scantime;
        continue;
      }
      if (verdict == scan_selection::verdict::late) return false;
      if (verdict == scan_selection::verdict::thinned) continue;

      job.iscan = k;
      job.handled = false;
      job.skipped = pending_skip_;
      job.skip_time = skip_time_;
      pending_skip_ = false;
      job.console_end = b.console.size();
      ++b.njobs;
      ++iscan_;
      // The workers need the cursor at each scan's start; walking it here
      // is cheap next to the georeferencing. A stop on the way (no
      // trajectory to query) comes where the scan's first point would.
      job.cursor = cursor_;
      cursor_ = io_.geo.cursor_after(scan, epoch_, cursor_);
      job.handled = true;
      return true;
    }
  }

  void note_record(batch &b, const scan_record &scan) {
    const std::string notes = io_.source.record_notes(scan);
    if (!notes.empty()) b.console.append(notes);
  }

  const scan_selection selection_;
  scan_loop_io &io_;
  const double epoch_;
  std::int32_t iscan_ = 1;
  std::int32_t cursor_ = 1;
  std::uint64_t measurements_ = 0;
  bool pending_skip_ = false;
  double skip_time_ = 0.0;
  bool ended_ = false;
};

// The georeferencing of a batch, on any thread. Each worker has its own
// encoders; a stop raised here is kept for the writer stage.
class alignas(own_cache_lines) batch_worker {
public:
  // The source's epoch is settled before the loop starts; the reading
  // stage goes on changing the rest of the source.
  batch_worker(const scan_output_settings &set, scan_loop_io &io)
      : set_(set), io_(io), epoch_(io.source.epoch()), memo_(io.geo.make_memo()) {
    for (point_writer *w : io.writers) encoders_.push_back(w->make_encoder());
    marks_.resize(encoders_.size());
  }

  void process(batch &b) {
    for (int j = 0; j < b.njobs; ++j) {
      scan_job &job = b.jobs[j];
      if (job.handled && !(b.failure && j >= b.failure_job)) georeference(b, job, j);
      job.points_end = b.points.size();
    }
  }

private:
  void georeference(batch &b, const scan_job &job, int j) {
    const std::size_t first = b.points.size();
    const std::size_t cal_mark = b.test_cal.size(), pcorr_mark = b.test_pcorr.size();
    for (std::size_t w = 0; w < encoders_.size(); ++w)
      marks_[w] = {b.encoded[w].bytes.size(), b.encoded[w].n, b.encoded[w].extent};
    try {
      const scan_context ctx{io_.geo, set_,       *job.rec,     epoch_, job.iscan,
                             memo_,   b.test_cal, b.test_pcorr, b.stats};
      georeference_scan(ctx, job.cursor, b.points, b.orders);
      const std::size_t n = b.points.size() - first;
      for (std::size_t w = 0; w < encoders_.size() && n > 0; ++w) {
        encoders_[w]->encode(b.points.data() + first, n, b.encoded[w]);
        b.encoded[w].n += n;
      }
    } catch (...) {
      // Nothing of the failed scan is written.
      b.points.resize(first);
      b.orders.resize(first);
      b.test_cal.truncate(cal_mark);
      b.test_pcorr.truncate(pcorr_mark);
      for (std::size_t w = 0; w < encoders_.size(); ++w) {
        b.encoded[w].bytes.truncate(marks_[w].size);
        b.encoded[w].n = marks_[w].n;
        b.encoded[w].extent = marks_[w].extent;
      }
      b.failure = std::current_exception();
      b.failure_job = j;
    }
  }

  const scan_output_settings &set_;
  scan_loop_io &io_;
  std::vector<std::unique_ptr<point_encoder>> encoders_;
  // What each writer's encoding of the batch was before the scan.
  struct mark {
    std::size_t size, n;
    point_extent extent;
  };
  std::vector<mark> marks_;
  double epoch_;
  angle_memo memo_;
};

// The ordered writer stage: a batch's bytes and the point-to-point state.
void write_batch(batch &b, scan_loop_io &io, run_totals &totals) {
  for (std::size_t w = 0; w < io.writers.size(); ++w)
    if (b.encoded[w].n > 0) io.writers[w]->write(b.encoded[w]);
  for (ordered_writer *w : io.ordered) w->take_samples(b.test_cal.view(), b.test_pcorr.view());
  std::size_t line = 0, point = 0;
  const std::string_view console = b.console.view();
  for (int j = 0; j < b.njobs; ++j) {
    const scan_job &job = b.jobs[j];
    io.console.write(console.substr(line, job.console_end - line));
    line = job.console_end;
    if (b.failure && j == b.failure_job) std::rethrow_exception(b.failure);
    if (job.skipped)
      for (ordered_writer *w : io.ordered) w->skip_to(job.skip_time);
    const scan_points scan{b.points.data() + point, b.orders.data() + point, job.points_end - point,
                           job.iscan, job.rec->scannum};
    for (ordered_writer *w : io.ordered) w->take(scan);
    totals.npts += static_cast<std::int32_t>(scan.n);
    point = job.points_end;
  }
  totals.stats.merge(b.stats);
}

void run_serial(scan_reader &reader, batch_worker &worker, scan_loop_io &io, run_totals &totals) {
  batch b(io.writers.size());
  do {
    reader.fill(b);
    worker.process(b);
    write_batch(b, io, totals);
  } while (!b.last);
}

// Batches waiting, first in first out; it never allocates once made.
class batch_ring {
public:
  explicit batch_ring(std::size_t capacity) : slots_(capacity) {}
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  void push_back(batch *b) {
    slots_[(first_ + size_) % slots_.size()] = b;
    ++size_;
  }
  batch *pop_front() {
    batch *b = slots_[first_];
    first_ = (first_ + 1) % slots_.size();
    --size_;
    return b;
  }

private:
  std::vector<batch *> slots_;
  std::size_t first_ = 0, size_ = 0;
};

// The stages on a fixed set of threads, one for each core asked for. Reading
// and writing are done in order by whichever thread holds their turn;
// between them every thread georeferences, and does what the writers set
// aside when there is nothing to georeference. No thread waits while there is
// something it may do, and no stage sits on a core that another one needs.
class alignas(own_cache_lines) pipeline {
public:
  pipeline(scan_reader &reader, scan_loop_io &io, run_totals &totals, std::size_t nbatches,
           std::size_t nthreads)
      : reader_(reader), io_(io), totals_(totals), free_(nbatches), work_(nbatches),
        done_(nbatches, nullptr), threads_(nthreads) {
    for (std::size_t k = 0; k < nbatches; ++k) {
      pool_.push_back(std::make_unique<batch>(io.writers.size()));
      free_.push_back(pool_.back().get());
    }
  }

  // Lets the threads begin, once every one of them has been started.
  void go() {
    std::lock_guard lock(m_);
    going_ = true;
    ready_.notify_all();
  }
  // Sends the threads home before any batch is read: not all could start.
  void call_off() {
    std::lock_guard lock(m_);
    over_ = true;
    ready_.notify_all();
  }

  // One thread's share, until the last batch is written or a stage fails.
  void serve(batch_worker &worker) {
    std::unique_lock lock(m_);
    ready_.wait(lock, [this] { return going_ || over_; });
    while (!over_) {
      if (batch *b = writable()) {
        // Writing first: it frees batches for the reading turn.
        writing_ = true;
        lock.unlock();
        bool last = false;
        std::exception_ptr failure;
        try {
          write_batch(*b, io_, totals_);
          last = b->last;
        } catch (...) {
          failure = std::current_exception();
        }
        lock.lock();
        writing_ = false;
        ++write_seq_;
        if (failure || last) {
          failure_ = failure;
          over_ = true;
          ready_.notify_all();
          return;
        }
        free_.push_back(b);
        // The write may have set work aside (a LAZ chunk) for a thread
        // that sleeps.
        if (waiting_ > 0 && writers_want_help()) ready_.notify_one();
      } else if (batch *b = fillable(work_.size() < threads_)) {
        reading_ = true;
        lock.unlock();
        reader_.fill(*b); // a stop is carried in the batch
        lock.lock();
        reading_ = false;
        b->seq = read_seq_++;
        read_over_ = b->last;
        work_.push_back(b);
        if (waiting_ > 0) ready_.notify_one();
      } else if (!work_.empty()) {
        batch *b = work_.pop_front();
        lock.unlock();
        worker.process(*b);
        lock.lock();
        done_[b->seq % done_.size()] = b; // this thread looks for it next
      } else if (writers_want_help()) {
        lock.unlock();
        for (point_writer *w : io_.writers)
          if (w->help()) break;
        lock.lock();
      } else {
        ++waiting_;
        ready_.wait(lock);
        --waiting_;
      }
    }
  }

  // What a failed stage raised, once every thread has returned.
  std::exception_ptr failure() const { return failure_; }

private:
  // The next batch to write, with the turn to write it.
  batch *writable() {
    if (writing_) return nullptr;
    batch *&slot = done_[write_seq_ % done_.size()];
    batch *b = slot;
    if (!b || b->seq != write_seq_) return nullptr;
    slot = nullptr;
    return b;
  }
  bool writers_want_help() const {
    return std::any_of(io_.writers.begin(), io_.writers.end(),
                       [](const point_writer *w) { return w->wants_help(); });
  }
  // A batch to fill, with the turn to read, when it is worth reading now.
  batch *fillable(bool worth) {
    if (!worth || reading_ || read_over_ || free_.empty()) return nullptr;
    return free_.pop_front();
  }
  scan_reader &reader_;
  scan_loop_io &io_;
  run_totals &totals_;
  std::vector<std::unique_ptr<batch>> pool_;
  std::mutex m_;
  std::condition_variable ready_;
  batch_ring free_, work_;
  std::vector<batch *> done_; // by sequence number, modulo its size
  std::uint64_t read_seq_ = 0, write_seq_ = 0;
  bool going_ = false, reading_ = false, writing_ = false, read_over_ = false, over_ = false;
  std::size_t threads_, waiting_ = 0;
  std::exception_ptr failure_;
};

void run_parallel(const scan_output_settings &set, scan_reader &reader, scan_loop_io &io,
                  unsigned threads, run_totals &totals) {
  // Two batches a thread keep every thread busy while the writing turn
  // catches up; beyond sixteen, more batches in flight only cost memory.
  const std::size_t nbatches = std::min<std::size_t>(2 * std::size_t{threads} + 2, 16);
  pipeline line(reader, io, totals, nbatches, threads);
  std::vector<std::unique_ptr<batch_worker>> workers;
  for (unsigned k = 0; k < threads; ++k) workers.push_back(std::make_unique<batch_worker>(set, io));
  {
    std::vector<std::jthread> others;
    // No batch is read before every thread runs: a run that cannot have
    // the threads asked for stops before writing anything, the same
    // whenever the system refuses.
    try {
      others.reserve(threads - 1);
      for (unsigned k = 1; k < threads; ++k)
        others.emplace_back([&line, w = workers[k].get()] { line.serve(*w); });
    } catch (const std::system_error &e) {
      line.call_off();
      // This thread is the first; the one that failed comes after it and
      // those started.
      const std::size_t failed = others.size() + 2;
      others.clear();
      stop("*** cannot start thread " + std::to_string(failed) + " of the " +
           std::to_string(threads) + " asked for (--threads): " + e.code().message());
    } catch (...) {
      line.call_off();
      throw;
    }
    line.go();
    line.serve(*workers[0]);
  }
  if (line.failure()) std::rethrow_exception(line.failure());
}

} // namespace

void run_scan_loop(const run_plan &plan, scan_loop_io &io, run_totals &totals) {
  scan_reader reader(plan.selection, io);
  if (plan.options.threads <= 1) {
    batch_worker worker(plan.output, io);
    run_serial(reader, worker, io, totals);
  } else {
    run_parallel(plan.output, reader, io, plan.options.threads, totals);
  }
  totals.iscan = reader.iscan();
  totals.measurements = reader.measurements();
}

} // namespace torva
