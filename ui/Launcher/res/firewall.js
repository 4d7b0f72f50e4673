// The firewall windows: one markup for both, a question and two answers. The consent window
// asks before the exception is added; the "Post" window tells that adding it failed. 77 is the
// player's yes, 1002 the no. The program answers command 10 with the player's language.
var Firewall = {
  kPages: {
    consent: { text: 'fw.question', accept: 'fw.allow', decline: 'fw.notNow' },
    post: { text: 'fw.postText', accept: 'fw.continue', decline: 'fw.quit' }
  },
  Build: function (body) {
    var page = Firewall.kPages[body.getAttribute('data-firewall')] || Firewall.kPages.consent;
    var make = function (tag, attributes, parent) {
      var node = document.createElement(tag);
      Object.keys(attributes).forEach(function (name) { node.setAttribute(name, attributes[name]); });
      parent.appendChild(node);
      return node;
    };
    var caption = make('div', { id: 'caption' }, body);
    make('span', { id: 'logo', 'aria-hidden': 'true' }, caption);
    make('span', { id: 'title', 'data-text': 'app.title' }, caption);
    var content = make('div', { id: 'content' }, body);
    make('p', { id: 'fw-text', 'data-text': page.text }, content);
    var buttons = make('div', { class: 'buttons' }, content);
    var accept = make('button', { id: 'accept', class: 'primary', type: 'button',
                                  'data-text': page.accept }, buttons);
    var decline = make('button', { id: 'decline', type: 'button', 'data-text': page.decline },
                       buttons);
    accept.addEventListener('click', function () { App.Send(Command.UPDATE_FIREWALL); });
    decline.addEventListener('click', function () { App.Send(Command.PAGE_EXIT); });
  }
};

App.Handle('FWLocale', {
  OnLoad: function ([locale]) {
    Texts.Use(locale);
    var accept = document.getElementById('accept');
    if (accept) accept.focus();
  }
});

document.addEventListener('DOMContentLoaded', function () {
  if (!document.body || !document.body.hasAttribute('data-firewall')) return;
  Firewall.Build(document.body);
  Texts.Apply(document);
  App.Send(Command.LOCALE_LOAD);
});
