// Game start and the full image: the game step, the login, a coming update fetched from the
// game step, and the full game's download and installation.

var Game = {
  authKeyLength: 0,
  // The game step: the payment module's update first, then the play screen.
  Prepare: function () {
    Flow.mode = '';
    Flow.Run('game.preparing', Command.GAME_SET_READY);
  },
  Play: function () {
    var login = UI.el('login-name').value.trim();
    var password = UI.el('login-password').value;
    if (!login || !password) {
      UI.el('detail').textContent = T('login.missing');
      (login ? UI.el('login-password') : UI.el('login-name')).focus();
      return;
    }
    if (login.indexOf('<=>') >= 0) {
      UI.el('detail').textContent = T('login.badName');
      UI.el('login-name').focus();
      return;
    }
    UI.el('login-password').value = '';
    App.Send(Command.LOGIN, login);
    Flow.Run('game.starting', Command.GAME_RUN, login + '<=>' + password);
  },
  // The play screen: the login form takes the keys (the password when the login is known), and
  // Enter in it starts the game, the screen's main action.
  Screen: function (options) {
    var screen = { headline: 'game.ready', detail: 'game.readyDetail', login: true,
                   focus: UI.el('login-name').value ? 'login-password' : 'login-name',
                   buttons: ['btn-start', 'btn-future', 'btn-full-install', 'btn-back'] };
    Object.keys(options).forEach(function (key) { screen[key] = options[key]; });
    return screen;
  }
};
UI.Named('game', Game.Screen);
// The login name stays across a new document of the page; the password never leaves the field.
UI.Keep('game', {
  save: function () {
    return { authKeyLength: Game.authKeyLength, login: UI.el('login-name').value };
  },
  restore: function (kept) {
    Game.authKeyLength = Units.Number(kept.authKeyLength);
    UI.el('login-name').value = String(kept.login || '').substring(0, 64);
  }
});

App.Handle('Game', {
  OnEpayCheck: function ([authKeyLength]) {
    Game.authKeyLength = Units.Number(authKeyLength);
    App.Next(Command.GAME_START_EPAY_AUTOUPDATE);
  },
  // With an auth key from the command line the game needs no login.
  OnReady: function ([authKeyLength]) {
    Game.authKeyLength = Units.Number(authKeyLength);
    if (Game.authKeyLength > 0) {
      Flow.Run('game.starting', Command.GAME_RUN, '');
      return;
    }
    UI.ShowNamed('game');
  },
  OnPreRun: function () {
    UI.Show({ headline: 'game.starting', detail: 'game.preRun', busy: true });
  },
  OnRun: function () {
    UI.Rest({ headline: 'game.running', detail: 'game.runningDetail', kind: 'good',
              buttons: ['btn-future', 'btn-full-install', 'btn-check'] });
  },
  OnStartError: function ([code]) {
    var number = Units.Number(code);
    var detail = number === -200 ? 'game.startErrorPlugin'
        : number === -1 ? 'game.startErrorEnded' : 'game.startErrorDetail';
    UI.Error('game.startError', detail, ['btn-play', 'btn-full-check'], { code: number });
  },
  OnLvConnectFail: function () { UI.LogKey('game.lvConnectFail'); },
  OnLvConnectionLost: function () { UI.LogKey('game.lvConnectionLost'); },
  OnDownloading: function ([value]) {
    UI.LogKey('game.downloading', { value: String(value).substring(0, 32) });
  },
  OnDownloadingFinished: function () { UI.LogKey('game.downloadingFinished'); },
  ExitGame: function () {
    Flow.mode = '';
    Flow.Ready('game.fullInstalled');
  },
  // With "missing" and a file: the full image lacks it, and no retry brings it.
  FullInstallationFailed: function ([reason, file]) {
    if (reason === 'missing') {
      UI.Error('game.fullFailed', 'game.fullMissing', ['btn-back'],
               { items: file ? [file] : [] });
      return;
    }
    UI.Error('game.fullFailed', 'game.fullFailedDetail', ['btn-full-finish', 'btn-back']);
  }
});

App.Handle('Launcher', {
  SetLogin: function ([login]) {
    var field = UI.el('login-name');
    if (field && !field.value) field.value = String(login).trim().substring(0, 64);
  }
});

// Escape on the play screen goes back, as its Back button does.
document.addEventListener('keydown', function (event) {
  if (event.key !== 'Escape' || !UI.ready || UI.OpenDialog() || UI.busy) return;
  if (!UI.el('login').hidden) Flow.Ready();
});

UI.OnClick({
  'btn-play': Game.Prepare,
  'btn-start': Game.Play,
  // The player asks for the offer, not for a download asked for again.
  'btn-future': function () {
    Flow.resume = false;
    Flow.Run('future.asking', Command.PATCHES_REQUEST_FUTURE);
  },
  'btn-full-install': function () {
    Flow.mode = 'full';
    Flow.Run('game.fullRequest', Command.FULL_DOWNLOAD);
  },
  'btn-full-finish': function () {
    Flow.Run('game.fullInstalling', Command.FULL_DOWNLOADED, undefined, { noCancel: true });
  }
});
