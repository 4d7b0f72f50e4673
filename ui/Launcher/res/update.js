// Update and download: the launcher's own update, the server's settings, the initial check,
// the patch request, the downloads and their progress.

// The progress panel: percent, bytes, speed, sources and time left of the running download (or
// the percent alone of a check or repair). Speed and time left come from a smoothed rate, so one
// slow or fast report does not swing them; a report whose rate is 0 while bytes arrived counts
// the bytes since the last report instead. Only once no byte has arrived for a few seconds are
// the speed and the time left unknown, not the last ones seen.
var Progress = {
  kStallMs: 5000,
  kSmoothing: 0.3,   // weight of the newest rate in the smoothed one
  kTickMs: 1000,
  timer: null,
  Now: function () { return Date.now(); },
  Reset: function () {
    Progress.state = { percent: 0, done: null, total: null, rate: null, smoothed: null,
                       sources: null, advanced: Progress.Now(), reported: null };
  },
  // Bytes done, bytes in all and the program's download rate of one report.
  Report: function (percent, done, total, rate) {
    var state = Progress.state;
    var now = Progress.Now();
    state.percent = Math.max(0, Math.min(100, percent));
    if (!(rate > 0) && state.done !== null && done > state.done && now > state.reported)
      rate = (done - state.done) * 1000 / (now - state.reported);
    if (state.done === null || done > state.done) state.advanced = now;
    state.reported = now;
    state.done = done;
    state.total = total;
    state.rate = rate;
    if (rate > 0) {
      state.smoothed = state.smoothed === null ? rate
          : state.smoothed + Progress.kSmoothing * (rate - state.smoothed);
    }
    Progress.Render();
  },
  Stalled: function () {
    var state = Progress.state;
    return Progress.Now() - state.advanced >= Progress.kStallMs;
  },
  Render: function () {
    var state = Progress.state;
    UI.el('bar-fill').style.width = state.percent + '%';
    UI.el('bar').setAttribute('aria-valuenow', String(state.percent));
    UI.el('progress-percent').textContent = state.percent + '%';
    var download = state.total !== null;
    var stalled = download && Progress.Stalled();
    if (stalled) state.smoothed = null;
    UI.el('progress-bytes').textContent =
        download ? T('progress.of', { done: Units.Bytes(state.done), total: Units.Bytes(state.total) })
                 : '';
    UI.el('progress-speed').textContent = !download ? ''
        : stalled || !(state.smoothed > 0) ? T('progress.speedUnknown')
        : T('progress.speed', { rate: Units.Bytes(state.smoothed) });
    UI.el('progress-sources').textContent =
        state.sources === null ? '' : state.sources > 0
            ? T('progress.sources', { count: state.sources }) : T('progress.noSources');
    var left = '';
    if (download) {
      left = !stalled && state.smoothed > 0 && state.total >= state.done
          ? T('progress.left', { time: Units.Time((state.total - state.done) / state.smoothed) })
          : T('progress.leftUnknown');
    }
    UI.el('progress-left').textContent = left;
  },
  Percent: function (percent) {
    Progress.state.percent = Math.max(0, Math.min(100, Units.Number(percent)));
    Progress.Render();
  },
  // A download's panel is drawn again every second, so that a stall shows without a report.
  Watch: function (on) {
    if (on && !Progress.timer) Progress.timer = setInterval(Progress.Tick, Progress.kTickMs);
    if (!on && Progress.timer) {
      clearInterval(Progress.timer);
      Progress.timer = null;
    }
  },
  Tick: function () {
    if (!UI.el('progress').hidden) Progress.Render();
  }
};
Progress.Reset();
// The panel follows every screen that shows it; a step that starts one starts it from nothing.
UI.AfterShow(function (screen, changed) {
  if (changed && screen.freshProgress) Progress.Reset();
  Progress.Render();
  Progress.Watch(!!screen.busy && !!screen.progress);
});

var Update = {
  Downloading: function () {
    return Flow.mode === 'future' ? 'future.downloading' : 'patch.downloading';
  }
};

App.Handle('LauncherUpdate', {
  OnNoNeedUpdate: function () {
    UI.Show({ headline: 'start.headline', detail: 'start.override', busy: true });
    Flow.Send(Command.OVERRIDE_PROCESS);
  },
  OnDeleteTempDir: function () { UI.LogKey('start.removeTemp'); },
  OnNeedUpdate: function () { UI.Show({ headline: 'self.installing', busy: true }); },
  // The installed launcher starts with "/droptemp", which removes this temporary copy.
  OnUpdated: function () {
    UI.Show({ headline: 'self.updated', detail: 'self.starting', busy: true, kind: 'good' });
    App.Next(Command.RESTART_DROP_TEMP);
  },
  // Copying again is the likely cure (a file was busy); downloading the launcher is the other.
  OnNotUpdated: function () {
    UI.Error('self.notUpdated', 'self.notUpdatedDetail',
             ['btn-launcher-retry', 'btn-launcher-update', 'btn-exit']);
  },
  OnLockedFiles: function (files) {
    UI.Error('self.locked', 'self.lockedDetail', ['btn-launcher-retry', 'btn-exit'],
             { items: files });
  }
});

App.Handle('LauncherDownload', {
  OnStartTorrentDownload: function () {},
  OnFinishTorrentDownload: function () {
    Flow.Run('fetch.files', Command.DOWNLOAD_LAUNCHER);
  },
  OnStartFilesDownload: function () {},
  OnFinishFilesDownload: function () {
    UI.Show({ headline: 'fetch.ready', detail: 'self.starting', busy: true, kind: 'good' });
    App.Next(Command.RUN_DOWNLOADED_LAUNCHER, '1');
  },
  OnDownloadCompleteTimeout: function () { UI.Notice('notice.finishing'); },
  OnServerError: function ([code]) {
    UI.Error('fetch.failed', 'fetch.serverError', Flow.AfterFailure([], 'launcher'),
             { code: Units.Number(code) });
  },
  OnLogicError: function ([code]) {
    UI.Error('fetch.failed', 'fetch.logicError', Flow.AfterFailure([], 'launcher'),
             { code: Units.Number(code) });
  },
  OnTorrentError: function () {
    UI.Error('fetch.failed', 'fetch.torrentError', Flow.AfterFailure([], 'launcher'));
  },
  // The launcher's files on the server were published again: fetching its torrent again goes
  // on into the files by itself.
  OnSourceChanged: function () {
    Flow.mode = 'launcher';
    UI.Error('download.changed', 'download.changedDetail', Flow.AfterFailure(['btn-ask-again']));
  }
});

App.Handle('InitialCheck', {
  OnCheckRequest: function () { UI.Show({ headline: 'initial.interrupted', busy: true,
                                          buttons: ['btn-cancel'] }); },
  OnReadyToUpdate: function () {
    var pending = Flow.pending;
    Flow.pending = null;
    if (pending) Flow.Run(pending.headline, pending.id, pending.argument);
    else Flow.Run('patch.asking', Command.PATCHES_REQUEST);
  },
  // The update handed to the patch program last time is not installed: the version it leads
  // to, and the program's reason when it gave one. Checking again offers the update again.
  OnInstallFailed: function ([version, reason]) {
    Flow.pending = null;
    Flow.resume = false;
    // The program's own words, in its own language: shown as they are, below the text.
    var why = String(reason || '').substring(0, 300);
    UI.Error('install.failed', why ? 'install.failedReason' : 'install.failedDetail',
             ['btn-check', 'btn-attributes'],
             { values: { version: String(version || '').substring(0, 64) },
               items: why ? [why] : [] });
  },
  // With "repair": a repair began and did not end, so files may still be damaged.
  OnNeedRepair: function ([reason]) {
    Flow.pending = null;
    Flow.resume = false;
    UI.Error('initial.needRepair',
             reason === 'repair' ? 'initial.repairUnfinished' : 'initial.needRepairDetail',
             ['btn-full-check']);
  }
});

App.Handle('Global', {
  // A coming update is asked for from the game step: what follows is about it.
  OnFutureUpdateState: function () {
    Flow.mode = 'future';
    UI.Show({ headline: 'future.asking', busy: true, buttons: ['btn-cancel'] });
  }
});

App.Handle('Patching', {
  OnRequest: function ([version]) {
    Flow.version = String(version).substring(0, 64);
    Flow.ShowVersion();
    UI.Save();
  },
  // Every answer but the list of patches ends a request asked again for a download.
  OnResponse: function ([futureKnown]) {
    Flow.resume = false;
    if (Flow.mode === 'future') {
      Flow.mode = '';
      UI.ShowNamed('game', { detail: 'future.none' });
      return;
    }
    Flow.Ready('patch.upToDate', futureKnown === 'true' ? 'patch.futureKnown' : '');
  },
  // The answer flag, then one version name per patch. Asked again after the update on the
  // server changed under a download, the page goes on downloading at once.
  OnAnswer: function (args) {
    var patches = args.slice(1);
    if (Flow.TakeResume() && patches.length > 0) {
      Flow.Run(Update.Downloading(), Command.PATCHES_DOWNLOAD);
      return;
    }
    var items = patches.map(function (name) { return ['items.version', { name: name }]; });
    if (Flow.mode === 'future') {
      UI.Rest({ headline: 'future.available', detail: 'future.availableDetail', items: items,
                buttons: ['btn-future-download', 'btn-back'] });
      return;
    }
    UI.Rest({ headline: 'patch.available', detail: 'patch.count',
              values: { count: patches.length }, items: items,
              buttons: ['btn-update', 'btn-check'] });
  },
  OnUpdateLauncher: function () {
    Flow.resume = false;
    UI.Rest({ headline: 'patch.launcherNeeded', detail: 'patch.launcherNeededDetail',
              buttons: ['btn-launcher-update'] });
  },
  OnServerError: function ([code]) {
    Flow.resume = false;
    UI.Error('patch.serverError', 'patch.serverErrorDetail', Flow.AfterFailure(),
             { code: Units.Number(code) });
  },
  OnLogicError: function ([code]) {
    Flow.resume = false;
    UI.Error('patch.logicError', 'patch.logicErrorDetail', Flow.AfterFailure(),
             { code: Units.Number(code) });
  },
  OnDownloadStart: function () {
    if (!UI.busy) UI.Show({ headline: Update.Downloading(), busy: true, progress: true,
                            buttons: ['btn-cancel'] });
  },
  OnDownloadComplete: function () {
    if (Flow.mode === 'future') {
      Flow.mode = '';
      UI.ShowNamed('game', { headline: 'future.downloaded', detail: 'future.downloadedDetail',
                             kind: 'good', buttons: ['btn-start', 'btn-back'] });
      return;
    }
    UI.Rest({ headline: 'patch.downloaded', detail: 'patch.downloadedDetail', kind: 'good',
              buttons: ['btn-install'] });
  },
  OnDownloadCompleteTimeout: function () { UI.Notice('notice.finishing'); },
  OnTorrentError: function () {
    UI.Error('patch.torrentError', 'patch.torrentErrorDetail', Flow.AfterFailure());
  },
  // The patches on the server were published again since the download began: one click asks
  // the server again and downloads what it answers.
  OnSourceChanged: function () {
    UI.Error('download.changed', 'download.changedDetail', Flow.AfterFailure(['btn-ask-again']));
  },
  // The player closed the patch file dialog or declined its patches: back where the page was.
  OnManualCancel: function () {
    UI.Back();
  }
});

App.Handle('Downloader', {
  // Percent, bytes done, bytes in all, download rate, upload rate, bytes uploaded.
  OnProgress: function ([percent, done, total, downRate]) {
    var rate = Math.max(0, Units.Number(downRate));
    Progress.Report(Units.Number(percent), Math.max(0, Number(done) || 0),
                    Math.max(0, Number(total) || 0), rate);
    if (UI.notice && UI.notice.key === 'notice.stalled' && !Progress.Stalled()) UI.Notice(null);
    // Payload arriving ends the check of what was already there and the connecting: a line
    // that still said so would stand beside a moving bar until the download ended.
    if (rate > 0) UI.UnlogKey(['notice.checking', 'notice.connecting']);
  },
  // Five strings per source: address, downloaded, download rate, uploaded, upload rate.
  OnPeersInfo: function (peers) {
    Progress.state.sources = Math.floor(peers.length / 5);
    if (Progress.state.sources > 0) {
      if (UI.notice && UI.notice.key === 'notice.stalled') UI.Notice(null);
      UI.UnlogKey(['notice.connecting']);
    }
    Progress.Render();
  },
  OnChecking: function () { UI.LogKey('notice.checking'); },
  OnConnecting: function () { UI.LogKey('notice.connecting'); },
  // The sources are gone: the download waits for new ones, and says so once, beside the
  // panel that now shows none.
  OnPeersLost: function () {
    Progress.state.sources = 0;
    UI.Notice('notice.stalled');
    Progress.Render();
  },
  // The cause (a system error) and the file, when the program knows them: a retry fails the
  // same way until the player has put that right.
  OnUncorrectableError: function (list) {
    if (list.length === 0) {
      UI.Error('download.failed', 'download.failedDetail', Flow.AfterFailure());
      return;
    }
    var file = String(list[1] || '');
    UI.Error('download.failed', 'download.fileFailed', Flow.AfterFailure(),
             { values: { cause: SystemError.Text(list[0]) }, items: file ? [file] : [] });
  }
});

UI.OnClick({
  'btn-update': function () { Flow.Run('patch.downloading', Command.PATCHES_DOWNLOAD); },
  'btn-future-download': function () {
    Flow.Run('future.downloading', Command.PATCHES_DOWNLOAD);
  },
  'btn-install': function () {
    Flow.Run('patch.installing', Command.PATCHES_APPLY, undefined,
             { detail: 'patch.installingDetail', noCancel: true });
  },
  'btn-launcher-update': function () {
    Flow.mode = 'launcher';
    Flow.Run('fetch.torrent', Command.NEW_LAUNCHER, undefined,
             { detail: 'fetch.torrentDetail' });
  },
  // The repair, the full game and the launcher ask again with their own button and go on into
  // their download by themselves. A coming update is asked for from the game step, an update
  // from the update step, and their answer goes on into the download (Patching.OnAnswer).
  'btn-ask-again': function () {
    var own = { repair: 'btn-repair', full: 'btn-full-install',
                launcher: 'btn-launcher-update' }[Flow.mode];
    if (own) {
      UI.clicks[own]();
      return;
    }
    Flow.resume = true;
    if (Flow.mode === 'future') Flow.Run('future.asking', Command.PATCHES_REQUEST_FUTURE);
    else Flow.InUpdateStep('patch.asking', Command.PATCHES_REQUEST);
  },
  'btn-launcher-retry': function () {
    Flow.Run('self.installing', Command.LAUNCHER_UPDATE, undefined, { noCancel: true });
  }
});
