<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE" sourcelanguage="en">
<context>
    <name>AccountHealth</name>
    <message>
        <source>not checked yet</source>
        <translation>noch nicht abgerufen</translation>
    </message>
    <message>
        <source>OK, 1 message</source>
        <translation>OK, 1 Nachricht</translation>
    </message>
    <message>
        <source>OK, %1 messages</source>
        <translation>OK, %1 Nachrichten</translation>
    </message>
    <message>
        <source>no mail</source>
        <translation>keine Mail</translation>
    </message>
    <message>
        <source>authentication failed</source>
        <translation>Anmeldung fehlgeschlagen</translation>
    </message>
    <message>
        <source>cannot connect</source>
        <translation>keine Verbindung</translation>
    </message>
    <message>
        <source>certificate not trusted</source>
        <translation>Zertifikat nicht vertrauenswürdig</translation>
    </message>
    <message>
        <source>server error</source>
        <translation>Serverfehler</translation>
    </message>
    <message>
        <source>not delivered</source>
        <translation>nicht zugestellt</translation>
    </message>
    <message>
        <source>sign-in needed</source>
        <translation>Anmeldung nötig</translation>
    </message>
    <message>
        <source>just now</source>
        <translation>gerade eben</translation>
    </message>
    <message>
        <source>%1 min ago</source>
        <translation>vor %1 Min.</translation>
    </message>
    <message>
        <source>%1 h ago</source>
        <translation>vor %1 Std.</translation>
    </message>
    <message>
        <source>1 day ago</source>
        <translation>vor 1 Tag</translation>
    </message>
    <message>
        <source>%1 days ago</source>
        <translation>vor %1 Tagen</translation>
    </message>
    <message>
        <source>1 account</source>
        <translation>1 Konto</translation>
    </message>
    <message>
        <source>%1 accounts</source>
        <translation>%1 Konten</translation>
    </message>
    <message>
        <source>: off</source>
        <translation>: aus</translation>
    </message>
    <message>
        <source>%1 OK</source>
        <translation>%1 OK</translation>
    </message>
    <message>
        <source>%1 failing</source>
        <translation>%1 fehlerhaft</translation>
    </message>
    <message>
        <source>%1 not checked yet</source>
        <translation>%1 noch nicht abgerufen</translation>
    </message>
</context>
<context>
    <name>AccountSheet</name>
    <message>
        <source>Mail Account</source>
        <translation>E-Mail-Konto</translation>
    </message>
    <message>
        <source>Account &amp;name:</source>
        <translation>Konto&amp;name:</translation>
    </message>
    <message>
        <source>&amp;Server:</source>
        <translation>&amp;Server:</translation>
    </message>
    <message>
        <source>P&amp;rotocol:</source>
        <translation>P&amp;rotokoll:</translation>
    </message>
    <message>
        <source>AUTO</source>
        <translation>AUTO</translation>
    </message>
    <message>
        <source>IMAP</source>
        <translation>IMAP</translation>
    </message>
    <message>
        <source>APOP</source>
        <translation>APOP</translation>
    </message>
    <message>
        <source>POP3</source>
        <translation>POP3</translation>
    </message>
    <message>
        <source>POP2</source>
        <translation>POP2</translation>
    </message>
    <message>
        <source>&amp;User name:</source>
        <translation>Ben&amp;utzername:</translation>
    </message>
    <message>
        <source>Pass&amp;word:</source>
        <translation>Pass&amp;wort:</translation>
    </message>
    <message>
        <source>SMTP &amp;host:</source>
        <translation>SMTP-&amp;Host:</translation>
    </message>
    <message>
        <source>&amp;Local domains:</source>
        <translation>&amp;Lokale Domains:</translation>
    </message>
    <message>
        <source>&amp;qmail virtual domain</source>
        <translation>&amp;qmail-virtuelle Domain</translation>
    </message>
    <message>
        <source>Q&amp;virtual prefix:</source>
        <translation>Q&amp;virtual-Präfix:</translation>
    </message>
    <message>
        <source>S&amp;tandard envelope header (Received:)</source>
        <translation>S&amp;tandard-Umschlag-Header (Received:)</translation>
    </message>
    <message>
        <source>Envelope h&amp;eader:</source>
        <translation>Umschlag-H&amp;eader:</translation>
    </message>
    <message>
        <source>&amp;Keep messages on the server</source>
        <translation>Nachrichten auf dem Server &amp;belassen</translation>
    </message>
    <message>
        <source>&amp;Fetch all messages, also those already seen</source>
        <translation>&amp;Alle Nachrichten abrufen, auch bereits gelesene</translation>
    </message>
    <message>
        <source>Security</source>
        <translation>Sicherheit</translation>
    </message>
    <message>
        <source>Use SSL/TLS</source>
        <translation>SSL/TLS verwenden</translation>
    </message>
    <message>
        <source>Implicit TLS: encrypted from the first byte (usually port 995 for POP3, 993 for IMAP). Without it fetchmail still upgrades with STLS/STARTTLS where the server offers it.</source>
        <translation>Implizites TLS: verschlüsselt ab dem ersten Byte (meist Port 995 für POP3, 993 für IMAP). Ohne diese Option wechselt fetchmail dennoch mit STLS/STARTTLS zu einer verschlüsselten Verbindung, wo der Server es anbietet.</translation>
    </message>
    <message>
        <source>&amp;Port:</source>
        <translation>&amp;Port:</translation>
    </message>
    <message>
        <source>default</source>
        <translation>Standard</translation>
    </message>
    <message>
        <source>&amp;Certificate fingerprint:</source>
        <translation>&amp;Zertifikat-Fingerabdruck:</translation>
    </message>
    <message>
        <source>MD5, e.g. 5A:35:...:0E (optional)</source>
        <translation>MD5, z. B. 5A:35:...:0E (optional)</translation>
    </message>
    <message>
        <source>The server certificate&apos;s MD5 fingerprint as fetchmail -v prints it. When set, this certificate is accepted instead of checking it against the trusted certificate authorities.</source>
        <translation>Der MD5-Fingerabdruck des Serverzertifikats, wie fetchmail -v ihn ausgibt. Ist er gesetzt, wird dieses Zertifikat angenommen, statt es gegen die vertrauenswürdigen Zertifizierungsstellen zu prüfen.</translation>
    </message>
    <message>
        <source>Test &amp;Account</source>
        <translation>&amp;Konto testen</translation>
    </message>
    <message>
        <source>Cancel Test</source>
        <translation>Test abbrechen</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Protocol</source>
        <translation>Protokoll</translation>
    </message>
    <message>
        <source>The stored password of this account could not be read back (it may have been saved on another system). Please type the password again.</source>
        <translation>Das gespeicherte Passwort dieses Kontos konnte nicht zurückgelesen werden (es wurde vielleicht auf einem anderen System gespeichert). Bitte geben Sie das Passwort erneut ein.</translation>
    </message>
    <message>
        <source> It shows as a blank and is selected in the field: type over it.</source>
        <translation> Es erscheint als Leerzeichen und ist im Feld ausgewählt: Überschreiben Sie es.</translation>
    </message>
    <message>
        <source>Testing…</source>
        <translation>Wird getestet …</translation>
    </message>
    <message>
        <source>Test of account &quot;%1&quot;: %2
%3</source>
        <translation>Test des Kontos „%1“: %2
%3</translation>
    </message>
    <message>
        <source>Port %1 expects SSL/TLS from the first byte: tick “Use SSL/TLS”, or the server will not answer.</source>
        <translation>Port %1 erwartet SSL/TLS ab dem ersten Byte: Kreuzen Sie „SSL/TLS verwenden“ an, sonst antwortet der Server nicht.</translation>
    </message>
    <message>
        <source>Deli&amp;very:</source>
        <translation>&amp;Zustellung:</translation>
    </message>
    <message>
        <source>Sort by recipient</source>
        <translation>Nach Empfänger verteilen</translation>
    </message>
    <message>
        <source>Deliver everything to the local user NAME</source>
        <translation>Alles an den lokalen Benutzer NAME zustellen</translation>
    </message>
    <message>
        <source>Deliver over LMTP</source>
        <translation>Über LMTP zustellen</translation>
    </message>
    <message>
        <source>Deliver through a program</source>
        <translation>Über ein Programm zustellen</translation>
    </message>
    <message>
        <source>Local us&amp;er:</source>
        <translation>Lokaler B&amp;enutzer:</translation>
    </message>
    <message>
        <source>The user on the mail host who gets every message of this account</source>
        <translation>Der Benutzer auf dem Mail-Host, der jede Nachricht dieses Kontos erhält</translation>
    </message>
    <message>
        <source>&amp;Use This Fingerprint</source>
        <translation>Diesen Fingerabdruck &amp;verwenden</translation>
    </message>
    <message>
        <source>Puts the fingerprint of the certificate the server showed into the field “Certificate fingerprint”, to accept that certificate</source>
        <translation>Trägt den Fingerabdruck des Zertifikats, das der Server gezeigt hat, in das Feld „Zertifikat-Fingerabdruck“ ein, um dieses Zertifikat anzunehmen</translation>
    </message>
    <message>
        <source>Ad&amp;vanced</source>
        <translation>Er&amp;weitert</translation>
    </message>
    <message>
        <source>Do not &amp;rewrite addresses in the headers</source>
        <translation>Adressen in den Kopfzeilen nicht &amp;umschreiben</translation>
    </message>
    <message>
        <source>Track seen messages by &amp;UIDL (POP3)</source>
        <translation>Gelesene Nachrichten per &amp;UIDL verfolgen (POP3)</translation>
    </message>
    <message>
        <source>e.g. 550, 554</source>
        <translation>z. B. 550, 554</translation>
    </message>
    <message>
        <source>SMTP answer codes by which the SMTP host refuses a message as spam; such a message is deleted from the server</source>
        <translation>SMTP-Antwortcodes, mit denen der SMTP-Host eine Nachricht als Spam ablehnt; eine solche Nachricht wird vom Server gelöscht</translation>
    </message>
    <message>
        <source>TLS pro&amp;tocol:</source>
        <translation>TLS-Pro&amp;tokoll:</translation>
    </message>
    <message>
        <source>the system&apos;s</source>
        <translation>der des Systems</translation>
    </message>
    <message>
        <source>C&amp;lient certificate:</source>
        <translation>C&amp;lient-Zertifikat:</translation>
    </message>
    <message>
        <source>none</source>
        <translation>keines</translation>
    </message>
    <message>
        <source>Client &amp;key:</source>
        <translation>Client-&amp;Schlüssel:</translation>
    </message>
    <message>
        <source>Also chec&amp;k the certificate authority with a fingerprint</source>
        <translation>Mit Fingerabdruck auch die Zertifizierungsstelle &amp;prüfen</translation>
    </message>
    <message>
        <source>Delivery</source>
        <translation>Zustellung</translation>
    </message>
    <message>
        <source>Delivery program</source>
        <translation>Zustellprogramm</translation>
    </message>
    <message>
        <source>TLS protocol</source>
        <translation>TLS-Protokoll</translation>
    </message>
    <message>
        <source>default (STARTTLS where offered)</source>
        <translation>Standard (STARTTLS, wo angeboten)</translation>
    </message>
    <message>
        <source>none: no STARTTLS</source>
        <translation>keines: kein STARTTLS</translation>
    </message>
    <message>
        <source>Deliver everything to a local user</source>
        <translation>Alles an einen lokalen Benutzer zustellen</translation>
    </message>
    <message>
        <source>Deliver everything to the local user %1</source>
        <translation>Alles an den lokalen Benutzer %1 zustellen</translation>
    </message>
    <message>
        <source>/var/run/dovecot/lmtp or host/port</source>
        <translation>/var/run/dovecot/lmtp oder Host/Port</translation>
    </message>
    <message>
        <source>The daemon waits for new mail on one account only, and polls no other account meanwhile: offered only when this is the gateway&apos;s only account.</source>
        <translation>Der Daemon wartet nur bei einem Konto auf neue E-Mails und ruft währenddessen kein anderes Konto ab: nur angeboten, wenn dies das einzige Konto des Gateways ist.</translation>
    </message>
    <message>
        <source>The daemon keeps the connection open and collects new mail as it arrives (IMAP IDLE). It then polls no other account, so use it only for the gateway&apos;s only account.</source>
        <translation>Der Daemon hält die Verbindung offen und holt neue E-Mails ab, sobald sie eintreffen (IMAP IDLE). Er ruft dann kein anderes Konto ab; verwenden Sie es daher nur für das einzige Konto des Gateways.</translation>
    </message>
    <message>
        <source>The fingerprint %1 is in the field “Certificate fingerprint”: test the account again, then press OK.</source>
        <translation>Der Fingerabdruck %1 steht im Feld „Zertifikat-Fingerabdruck“: Testen Sie das Konto erneut und klicken Sie dann auf „OK“.</translation>
    </message>
    <message>
        <source>Delivery pro&amp;gram:</source>
        <translation>Zustell&amp;programm:</translation>
    </message>
    <message>
        <source>&amp;Folders:</source>
        <translation>&amp;Ordner:</translation>
    </message>
    <message>
        <source>IMAP: INBOX, or several separated by commas</source>
        <translation>IMAP: INBOX, oder mehrere durch Kommas getrennt</translation>
    </message>
    <message>
        <source>&amp;Timeout:</source>
        <translation>&amp;Zeitlimit:</translation>
    </message>
    <message>
        <source>seconds (the daemon&apos;s default)</source>
        <translation>Sekunden (Vorgabe des Daemons)</translation>
    </message>
    <message>
        <source>Fetch li&amp;mit:</source>
        <translation>Abruf&amp;limit:</translation>
    </message>
    <message>
        <source>messages per poll (no limit)</source>
        <translation>Nachrichten je Abruf (kein Limit)</translation>
    </message>
    <message>
        <source>Si&amp;ze limit:</source>
        <translation>&amp;Größenlimit:</translation>
    </message>
    <message>
        <source>bytes (no limit)</source>
        <translation>Byte (kein Limit)</translation>
    </message>
    <message>
        <source>Wait for new mail (&amp;idle)</source>
        <translation>Auf neue E-Mails warten (&amp;idle)</translation>
    </message>
    <message>
        <source>&amp;Antispam codes:</source>
        <translation>&amp;Antispam-Codes:</translation>
    </message>
    <message>
        <source>SMTP na&amp;me:</source>
        <translation>SMTP-&amp;Name:</translation>
    </message>
    <message>
        <source>the full address, e.g. joe@example.org</source>
        <translation>die volle Adresse, z. B. joe@example.org</translation>
    </message>
    <message>
        <source>SMTP a&amp;ddress:</source>
        <translation>SMTP-A&amp;dresse:</translation>
    </message>
    <message>
        <source>a domain appended to local names</source>
        <translation>eine Domain, die an lokale Namen angehängt wird</translation>
    </message>
    <message>
        <source>Certificate d&amp;irectory:</source>
        <translation>Zertifikat&amp;verzeichnis:</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Passwort</translation>
    </message>
    <message>
        <source>Microsoft 365 (OAuth2)</source>
        <translation>Microsoft 365 (OAuth2)</translation>
    </message>
    <message>
        <source>Google (OAuth2)</source>
        <translation>Google (OAuth2)</translation>
    </message>
    <message>
        <source>Other OAuth2 provider</source>
        <translation>Anderer OAuth2-Anbieter</translation>
    </message>
    <message>
        <source>Sign-in</source>
        <translation>Anmeldung</translation>
    </message>
    <message>
        <source>S&amp;ign-in:</source>
        <translation>Anmeldung m&amp;it:</translation>
    </message>
    <message>
        <source>Client &amp;ID:</source>
        <translation>Client-&amp;ID:</translation>
    </message>
    <message>
        <source>Client ID</source>
        <translation>Client-ID</translation>
    </message>
    <message>
        <source>The application (client) ID of your own app registration at the provider (see the README)</source>
        <translation>Die Anwendungs-ID (Client-ID) Ihrer eigenen App-Registrierung beim Anbieter (siehe README)</translation>
    </message>
    <message>
        <source>Client secret:</source>
        <translation>Client-Geheimnis:</translation>
    </message>
    <message>
        <source>Client secret</source>
        <translation>Client-Geheimnis</translation>
    </message>
    <message>
        <source>optional</source>
        <translation>optional</translation>
    </message>
    <message>
        <source>Only where the provider gives your app registration one (Google&apos;s desktop clients do)</source>
        <translation>Nur wenn der Anbieter Ihrer App-Registrierung eines gibt (Googles Desktop-Clients haben eines)</translation>
    </message>
    <message>
        <source>Authorization URL:</source>
        <translation>Autorisierungs-URL:</translation>
    </message>
    <message>
        <source>Authorization URL</source>
        <translation>Autorisierungs-URL</translation>
    </message>
    <message>
        <source>Token URL:</source>
        <translation>Token-URL:</translation>
    </message>
    <message>
        <source>Token URL</source>
        <translation>Token-URL</translation>
    </message>
    <message>
        <source>Device URL:</source>
        <translation>Geräte-URL:</translation>
    </message>
    <message>
        <source>Device URL</source>
        <translation>Geräte-URL</translation>
    </message>
    <message>
        <source>optional: for signing in with a code</source>
        <translation>optional: für die Anmeldung mit einem Code</translation>
    </message>
    <message>
        <source>Scope:</source>
        <translation>Bereich (Scope):</translation>
    </message>
    <message>
        <source>Scope</source>
        <translation>Bereich (Scope)</translation>
    </message>
    <message>
        <source>Shows a page address and a code to enter there, in a browser on this or any other device</source>
        <translation>Zeigt eine Seitenadresse und einen Code, den Sie dort eingeben, in einem Browser auf diesem oder einem anderen Gerät</translation>
    </message>
    <message>
        <source>Sign in with &amp;Microsoft…</source>
        <translation>Bei &amp;Microsoft anmelden…</translation>
    </message>
    <message>
        <source>Sign in with &amp;Google…</source>
        <translation>Bei &amp;Google anmelden…</translation>
    </message>
    <message>
        <source>Si&amp;gn In…</source>
        <translation>An&amp;melden…</translation>
    </message>
    <message>
        <source>Signs in in your web browser; the gateway keeps the sign-in where only root can read it</source>
        <translation>Meldet sich in Ihrem Webbrowser an; das Gateway bewahrt die Anmeldung dort auf, wo nur root sie lesen kann</translation>
    </message>
    <message>
        <source>An account that signs in with OAuth2 is collected through the gateway&apos;s sign-in proxy, which the test cannot use: apply the account and watch its status, or use Check Now.</source>
        <translation>Ein Konto, das sich mit OAuth2 anmeldet, wird über den Anmelde-Proxy des Gateways abgerufen, den der Test nicht nutzen kann: Wenden Sie das Konto an und beobachten Sie seinen Status, oder verwenden Sie „Jetzt abrufen“.</translation>
    </message>
    <message>
        <source>The provider said: %1</source>
        <translation>Der Anbieter meldete: %1</translation>
    </message>
    <message>
        <source>the sign-in cannot be kept from here</source>
        <translation>die Anmeldung kann von hier aus nicht aufbewahrt werden</translation>
    </message>
    <message>
        <source>The sign-in worked, but it could not be kept for the gateway: %1</source>
        <translation>Die Anmeldung hat geklappt, konnte aber nicht für das Gateway aufbewahrt werden: %1</translation>
    </message>
    <message>
        <source>Signed in</source>
        <translation>Angemeldet</translation>
    </message>
    <message>
        <source>Not Signed In</source>
        <translation>Nicht angemeldet</translation>
    </message>
    <message>
        <source>Sign in with a C&amp;ode…</source>
        <translation>Mit einem C&amp;ode anmelden…</translation>
    </message>
</context>
<context>
    <name>AccountTableModel</name>
    <message>
        <source>Account</source>
        <translation>Konto</translation>
    </message>
    <message>
        <source>Last check</source>
        <translation>Letzter Abruf</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Status</translation>
    </message>
</context>
<context>
    <name>CorvaneController</name>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Hilfe</translation>
    </message>
    <message>
        <source>&amp;Documentation</source>
        <translation>&amp;Dokumentation</translation>
    </message>
    <message>
        <source>&amp;About Corvane Gateway</source>
        <translation>Ü&amp;ber Corvane Gateway</translation>
    </message>
    <message>
        <source>Corvane Gateway %1

A control panel for the fetchmail daemon on a mail gateway.

Free software under the %2. You may share and change it under its terms; it comes with no warranty.

Documentation: %3</source>
        <translation>Corvane Gateway %1

Eine Steuerzentrale für den fetchmail-Daemon auf einem Mail-Gateway.

Freie Software unter der %2. Sie dürfen sie unter deren Bedingungen weitergeben und verändern; sie wird ohne jede Gewährleistung bereitgestellt.

Dokumentation: %3</translation>
    </message>
    <message>
        <source>

This system keeps no systemd journal, so the account statuses are read from the text mail log, where any local user can write lines that look like the daemon&apos;s: there a status can be forged.</source>
        <translation>

Dieses System führt kein systemd-Journal, daher werden die Kontostatus aus dem Mail-Protokoll in Textform gelesen, in das jeder lokale Benutzer Zeilen schreiben kann, die wie die des Daemons aussehen: Dort kann ein Status gefälscht werden.</translation>
    </message>
    <message>
        <source>About Corvane Gateway</source>
        <translation>Über Corvane Gateway</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Starten</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Stoppen</translation>
    </message>
    <message>
        <source>On</source>
        <translation>Ein</translation>
    </message>
    <message>
        <source>Off</source>
        <translation>Aus</translation>
    </message>
    <message>
        <source>Click Stop to turn off Corvane Gatway and prevent email in the specified accounts from being collected and forwarded to the specified servers.</source>
        <translation>Klicken Sie auf „Stoppen“, um Corvane Gateway auszuschalten und zu verhindern, dass E-Mails der angegebenen Konten abgerufen und an die angegebenen Server weitergeleitet werden.</translation>
    </message>
    <message>
        <source>Click Start to turn on Corvane Gateway and allow email in the specified accounts to be collected and forwarded to the specified servers.</source>
        <translation>Klicken Sie auf „Starten“, um Corvane Gateway einzuschalten und E-Mails der angegebenen Konten abrufen und an die angegebenen Server weiterleiten zu lassen.</translation>
    </message>
    <message>
        <source>starting up…</source>
        <translation>wird gestartet …</translation>
    </message>
    <message>
        <source>shutting down…</source>
        <translation>wird beendet …</translation>
    </message>
    <message>
        <source>Allowing the mail gateway to collect email and forward it to the specified server.</source>
        <translation>Das Mail-Gateway darf nun E-Mails abrufen und an den angegebenen Server weiterleiten.</translation>
    </message>
    <message>
        <source>Preventing the mail gateway from collecting email and forwarding it to the specified server.</source>
        <translation>Das Mail-Gateway wird daran gehindert, E-Mails abzurufen und an den angegebenen Server weiterzuleiten.</translation>
    </message>
    <message>
        <source>Corvane Gateway needs an administrator&apos;s password to install its helper, and the password dialog was cancelled or the password was refused. Nothing was changed. Start Corvane Gateway again to be asked again.</source>
        <translation>Corvane Gateway benötigt das Passwort eines Administrators, um sein Hilfsprogramm zu installieren, und der Passwortdialog wurde abgebrochen oder das Passwort abgelehnt. Es wurde nichts geändert. Starten Sie Corvane Gateway erneut, um noch einmal gefragt zu werden.</translation>
    </message>
    <message>
        <source>Corvane Gateway needs an administrator&apos;s password to install its helper, but no password dialog could be shown: no authentication agent runs in this session (as in a bare X session or over ssh). Nothing was changed. See “No password dialog” under Troubleshooting in the README.</source>
        <translation>Corvane Gateway benötigt das Passwort eines Administrators, um sein Hilfsprogramm zu installieren, aber es konnte kein Passwortdialog angezeigt werden: In dieser Sitzung läuft kein Authentifizierungsagent (wie in einer bloßen X-Sitzung oder über ssh). Es wurde nichts geändert. Siehe „No password dialog“ unter „Troubleshooting“ in der README.</translation>
    </message>
    <message>
        <source>Sorry, the Corvane Gateway application is unable to configure itself. Please remove the directory at &quot;/Library/Application Support/Tarnwell&quot; and try again.</source>
        <translation>Leider kann sich Corvane Gateway nicht selbst einrichten. Bitte entfernen Sie den Ordner „/Library/Application Support/Tarnwell“ und versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>(It printed nothing.)</source>
        <translation>(Es gab nichts aus.)</translation>
    </message>
    <message>
        <source>the helper could not be run while another run was in progress</source>
        <translation>das Hilfsprogramm konnte nicht ausgeführt werden, weil noch ein anderer Lauf im Gange war</translation>
    </message>
    <message>
        <source>the helper could not be run, or did not run to its end</source>
        <translation>das Hilfsprogramm konnte nicht ausgeführt werden oder lief nicht bis zum Ende</translation>
    </message>
    <message>
        <source>the helper ended with exit status %1</source>
        <translation>das Hilfsprogramm endete mit dem Exit-Status %1</translation>
    </message>
    <message>
        <source>Are you sure you want to delete the account named &quot;%1&quot;?</source>
        <translation>Möchten Sie das Konto „%1“ wirklich löschen?</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Löschen</translation>
    </message>
    <message>
        <source>Accounts summary</source>
        <translation>Kontenübersicht</translation>
    </message>
    <message>
        <source>The mail log shows no poll of this account yet.</source>
        <translation>Das Mail-Protokoll zeigt noch keinen Abruf dieses Kontos.</translation>
    </message>
    <message>
        <source>Last check %1</source>
        <translation>Letzter Abruf %1</translation>
    </message>
    <message>
        <source>Not checked yet</source>
        <translation>Noch nicht abgerufen</translation>
    </message>
    <message>
        <source>off</source>
        <translation>aus</translation>
    </message>
    <message>
        <source>Status: failing, %1</source>
        <translation>Status: fehlerhaft, %1</translation>
    </message>
    <message>
        <source>Status: %1</source>
        <translation>Status: %1</translation>
    </message>
    <message>
        <source>The gateway is stopped: no account is collected.</source>
        <translation>Das Gateway ist gestoppt: Kein Konto wird abgerufen.</translation>
    </message>
    <message>
        <source>The daemon said: %1</source>
        <translation>Der Daemon meldete: %1</translation>
    </message>
    <message>
        <source>Same server and user as %1: the daemon polls them as one mailbox, so they share this status.</source>
        <translation>Gleicher Server und Benutzer wie %1: Der Daemon ruft sie als ein Postfach ab, daher teilen sie diesen Status.</translation>
    </message>
    <message>
        <source>Mail account failing: %1</source>
        <translation>E-Mail-Konto fehlerhaft: %1</translation>
    </message>
    <message>
        <source>Accounts Not Checked</source>
        <translation>Konten nicht abgerufen</translation>
    </message>
    <message>
        <source>The fetchmail daemon could not be woken to check the accounts now: %1.

The helper said:

%2</source>
        <translation>Der fetchmail-Daemon konnte nicht geweckt werden, um die Konten jetzt abzurufen: %1.

Das Hilfsprogramm meldete:

%2</translation>
    </message>
    <message>
        <source>Import Run-Control File</source>
        <translation>Run-Control-Datei importieren</translation>
    </message>
    <message>
        <source>Run-control files (.fetchmailrc *fetchmailrc*);;All files (*)</source>
        <translation>Run-Control-Dateien (.fetchmailrc *fetchmailrc*);;Alle Dateien (*)</translation>
    </message>
    <message>
        <source>Run-Control File Not Imported</source>
        <translation>Run-Control-Datei nicht importiert</translation>
    </message>
    <message>
        <source>From %1:

</source>
        <translation>Aus %1:

</translation>
    </message>
    <message>
        <source>No accounts to add.
</source>
        <translation>Keine Konten hinzuzufügen.
</translation>
    </message>
    <message>
        <source>Accounts to add:
</source>
        <translation>Hinzuzufügende Konten:
</translation>
    </message>
    <message>
        <source>    %1 (%2 on %3): %4
</source>
        <translation>    %1 (%2 auf %3): %4
</translation>
    </message>
    <message>
        <source>Postmaster: %1
</source>
        <translation>Postmaster: %1
</translation>
    </message>
    <message>
        <source>Poll interval: %1
</source>
        <translation>Abrufintervall: %1
</translation>
    </message>
    <message>
        <source>No bounce mail: undeliverable mail goes to the postmaster, not back to its sender
</source>
        <translation>Keine Rückläufer: Unzustellbare Post geht an den Postmaster, nicht zurück an den Absender
</translation>
    </message>
    <message>
        <source>
Not imported:
</source>
        <translation>
Nicht importiert:
</translation>
    </message>
    <message>
        <source>Mailbox Already Collected</source>
        <translation>Postfach wird bereits abgeholt</translation>
    </message>
    <message>
        <source>; changes not applied</source>
        <translation>; Änderungen nicht angewendet</translation>
    </message>
    <message>
        <source>
What will be different, and what to know before Apply:
</source>
        <translation>
Was anders sein wird und was vor „Anwenden“ zu wissen ist:
</translation>
    </message>
    <message>
        <source>
The daemon&apos;s warnings about the file:
</source>
        <translation>
Die Warnungen des Daemons zu der Datei:
</translation>
    </message>
    <message>
        <source>Nothing to Import</source>
        <translation>Nichts zu importieren</translation>
    </message>
    <message>
        <source>
The accounts are added to the list; Apply saves them.</source>
        <translation>
Die Konten werden der Liste hinzugefügt; „Anwenden“ speichert sie.</translation>
    </message>
    <message>
        <source>Import These Settings?</source>
        <translation>Diese Einstellungen importieren?</translation>
    </message>
    <message>
        <source>Import</source>
        <translation>Importieren</translation>
    </message>
    <message>
        <source>Poll interval: %1</source>
        <translation>Abrufintervall: %1</translation>
    </message>
    <message>
        <source>Run-Control File Not Written</source>
        <translation>Run-Control-Datei nicht geschrieben</translation>
    </message>
    <message>
        <source>The daemon&apos;s run-control file could not be made: %1</source>
        <translation>Die Run-Control-Datei des Daemons konnte nicht erstellt werden: %1</translation>
    </message>
    <message>
        <source>the daemon&apos;s run-control file</source>
        <translation>die Run-Control-Datei des Daemons</translation>
    </message>
    <message>
        <source>Startup Script Not Written</source>
        <translation>Startskript nicht geschrieben</translation>
    </message>
    <message>
        <source>the startup script</source>
        <translation>das Startskript</translation>
    </message>
    <message>
        <source>The helper could not write %1: %2. It said:

%3

Your changes are kept in the window; press Apply once the cause is fixed.</source>
        <translation>Das Hilfsprogramm konnte %1 nicht schreiben: %2. Es meldete:

%3

Ihre Änderungen bleiben im Fenster erhalten; klicken Sie auf „Anwenden“, sobald die Ursache behoben ist.</translation>
    </message>
    <message>
        <source>Settings Not Saved</source>
        <translation>Einstellungen nicht gespeichert</translation>
    </message>
    <message>
        <source>%1

Your changes are kept in the window.%2</source>
        <translation>%1

Ihre Änderungen bleiben im Fenster erhalten.%2</translation>
    </message>
    <message>
        <source> Corvane Gateway cannot write in the folder %1. It must belong to the group sudo and be writable by that group:

sudo chgrp sudo &quot;%1&quot;
sudo chmod 2775 &quot;%1&quot;

Then press Apply.</source>
        <translation> Corvane Gateway kann nicht in den Ordner %1 schreiben. Er muss der Gruppe sudo gehören und für diese Gruppe beschreibbar sein:

sudo chgrp sudo &quot;%1&quot;
sudo chmod 2775 &quot;%1&quot;

Klicken Sie dann auf „Anwenden“.</translation>
    </message>
    <message>
        <source> Free some room on the disk or fix the cause above, then press Apply.</source>
        <translation> Schaffen Sie Platz auf dem Datenträger oder beheben Sie die oben genannte Ursache und klicken Sie dann auf „Anwenden“.</translation>
    </message>
    <message>
        <source>Do you want to save the changes you made to the settings before quitting?</source>
        <translation>Möchten Sie die Änderungen an den Einstellungen vor dem Beenden speichern?</translation>
    </message>
    <message>
        <source>Your changes will be lost if you don&apos;t save them.</source>
        <translation>Ihre Änderungen gehen verloren, wenn Sie sie nicht speichern.</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
    <message>
        <source>Don&apos;t Save</source>
        <translation>Nicht speichern</translation>
    </message>
    <message>
        <source>Gateway Not Stopped</source>
        <translation>Gateway nicht gestoppt</translation>
    </message>
    <message>
        <source>Corvane Gateway could not be stopped: %1.

The helper said:

%2</source>
        <translation>Corvane Gateway konnte nicht gestoppt werden: %1.

Das Hilfsprogramm meldete:

%2</translation>
    </message>
    <message>
        <source>the fetchmail daemon is still running</source>
        <translation>der fetchmail-Daemon läuft noch</translation>
    </message>
    <message>
        <source>Corvane Gateway could not be started: %1.

The helper and the startup script said:

%2</source>
        <translation>Corvane Gateway konnte nicht gestartet werden: %1.

Das Hilfsprogramm und das Startskript meldeten:

%2</translation>
    </message>
    <message>
        <source>no fetchmail daemon is running after the startup script ended</source>
        <translation>nach dem Ende des Startskripts läuft kein fetchmail-Daemon</translation>
    </message>
    <message>
        <source>

The gateway is still switched on, so it will start at the next boot.</source>
        <translation>

Das Gateway ist weiterhin eingeschaltet und startet daher beim nächsten Hochfahren.</translation>
    </message>
    <message>
        <source>Gateway Not Started</source>
        <translation>Gateway nicht gestartet</translation>
    </message>
    <message>
        <source>Parts Missing</source>
        <translation>Teile fehlen</translation>
    </message>
    <message>
        <source>Sorry, the folder %1 was found at “%2”, a path that Corvane Gateway cannot use: it must be ASCII text of at most 1023 bytes.</source>
        <translation>Leider wurde der Ordner %1 unter „%2“ gefunden, einem Pfad, den Corvane Gateway nicht verwenden kann: Er muss ASCII-Text von höchstens 1023 Byte sein.</translation>
    </message>
    <message>
        <source>Authentication</source>
        <translation>Authentifizierung</translation>
    </message>
    <message>
        <source>Corvane Gateway needs authentication to configure itself to operate.</source>
        <translation>Corvane Gateway benötigt eine Authentifizierung, um sich für den Betrieb einzurichten.</translation>
    </message>
    <message>
        <source>Corvane Gateway needs authentication in order to create the directory /Library/StartupItems.</source>
        <translation>Corvane Gateway benötigt eine Authentifizierung, um den Ordner /Library/StartupItems anzulegen.</translation>
    </message>
    <message>
        <source>Corvane Gateway needs authentication in order to copy some files into /Library/StartupItems.</source>
        <translation>Corvane Gateway benötigt eine Authentifizierung, um einige Dateien nach /Library/StartupItems zu kopieren.</translation>
    </message>
    <message>
        <source>installing…</source>
        <translation>wird installiert …</translation>
    </message>
    <message>
        <source>Installing the helper that turns the mail gateway on and off.</source>
        <translation>Das Hilfsprogramm, das das Mail-Gateway ein- und ausschaltet, wird installiert.</translation>
    </message>
    <message>
        <source>Administrator Password Needed</source>
        <translation>Administratorpasswort erforderlich</translation>
    </message>
    <message>
        <source>No Password Dialog</source>
        <translation>Kein Passwortdialog</translation>
    </message>
    <message>
        <source>Parts Missing(2)</source>
        <translation>Teile fehlen (2)</translation>
    </message>
    <message>
        <source>Directory Missing</source>
        <translation>Ordner fehlt</translation>
    </message>
    <message>
        <source>Sorry, the Corvane Gateway application is unable to create the directory /Library/StartupItems.</source>
        <translation>Leider kann Corvane Gateway den Ordner /Library/StartupItems nicht anlegen.</translation>
    </message>
    <message>
        <source>Copy Problem</source>
        <translation>Kopierproblem</translation>
    </message>
    <message>
        <source>Sorry, the Corvane Gateway application has had trouble copying files into /Library/StartupItems. Please try starting the application again.</source>
        <translation>Leider hatte Corvane Gateway Probleme beim Kopieren von Dateien nach /Library/StartupItems. Bitte starten Sie das Programm erneut.</translation>
    </message>
    <message>
        <source>Administrators Only</source>
        <translation>Nur für Administratoren</translation>
    </message>
    <message>
        <source>Corvane Gateway is for administrators: members of the group %2. Your account, %1, is not one.

An administrator can make it one with

sudo adduser %1 %2

Then log out, log in again and start Corvane Gateway.</source>
        <translation>Corvane Gateway ist für Administratoren: Mitglieder der Gruppe %2. Ihr Konto %1 gehört nicht dazu.

Ein Administrator kann es mit

sudo adduser %1 %2

aufnehmen. Melden Sie sich dann ab und wieder an und starten Sie Corvane Gateway.</translation>
    </message>
    <message>
        <source>Corvane Gateway utilizes the fetchmail UNIX tool and it wasn&apos;t found at: /usr/bin/fetchmail.</source>
        <translation>Corvane Gateway verwendet das UNIX-Werkzeug fetchmail, das unter /usr/bin/fetchmail nicht gefunden wurde.</translation>
    </message>
    <message>
        <source>Sorry, couldn&apos;t create the directory /Library/Preferences. Please try again.</source>
        <translation>Leider konnte der Ordner /Library/Preferences nicht angelegt werden. Bitte versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>Sorry, couldn&apos;t create the directory /Library/Application Support. Please try again.</source>
        <translation>Leider konnte der Ordner /Library/Application Support nicht angelegt werden. Bitte versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>Sorry, couldn&apos;t create the directory /Library/StartupItems. Please try again.</source>
        <translation>Leider konnte der Ordner /Library/StartupItems nicht angelegt werden. Bitte versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>Sorry, the Corvane Gateway application is damaged.  Please reinstall and try again.</source>
        <translation>Leider ist Corvane Gateway beschädigt. Bitte installieren Sie es neu und versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>Settings Changed Elsewhere</source>
        <translation>Einstellungen anderswo geändert</translation>
    </message>
    <message>
        <source>The settings file %1 has been changed since this window read it, perhaps by another administrator.

Reload shows the settings as they are now; Overwrite saves this window&apos;s settings over them.</source>
        <translation>Die Einstellungsdatei %1 wurde geändert, seit dieses Fenster sie gelesen hat, vielleicht von einem anderen Administrator.

„Neu laden“ zeigt die Einstellungen, wie sie jetzt sind; „Überschreiben“ speichert die Einstellungen dieses Fensters darüber.</translation>
    </message>
    <message>
        <source>Reload</source>
        <translation>Neu laden</translation>
    </message>
    <message>
        <source>Overwrite</source>
        <translation>Überschreiben</translation>
    </message>
    <message>
        <source>Reload and lose your changes?</source>
        <translation>Neu laden und Ihre Änderungen verwerfen?</translation>
    </message>
    <message>
        <source>The changes you made in this window will be lost.</source>
        <translation>Die Änderungen, die Sie in diesem Fenster vorgenommen haben, gehen verloren.</translation>
    </message>
    <message>
        <source>The file belongs to %1. Start Corvane Gateway as %1 and save once (change any setting and press Apply): the file is then shared with every administrator. Or make it readable for administrators yourself:

sudo chgrp %3 &quot;%2&quot;
sudo chmod 660 &quot;%2&quot;

Then quit and start Corvane Gateway again.</source>
        <translation>Die Datei gehört %1. Starten Sie Corvane Gateway als %1 und speichern Sie einmal (ändern Sie eine beliebige Einstellung und klicken Sie auf „Anwenden“): Danach teilen sich alle Administratoren die Datei. Oder machen Sie sie selbst für Administratoren lesbar:

sudo chgrp %3 &quot;%2&quot;
sudo chmod 660 &quot;%2&quot;

Beenden Sie dann Corvane Gateway und starten Sie es erneut.</translation>
    </message>
    <message>
        <source>another user</source>
        <translation>einem anderen Benutzer</translation>
    </message>
    <message>
        <source>If you have a copy of the file, put it back; otherwise move the damaged file aside to start with empty settings:

sudo mv &quot;%1&quot; &quot;%1.damaged&quot;

Then quit and start Corvane Gateway again.</source>
        <translation>Wenn Sie eine Kopie der Datei haben, legen Sie sie zurück; andernfalls verschieben Sie die beschädigte Datei beiseite, um mit leeren Einstellungen zu beginnen:

sudo mv &quot;%1&quot; &quot;%1.damaged&quot;

Beenden Sie dann Corvane Gateway und starten Sie es erneut.</translation>
    </message>
    <message>
        <source>Settings Not Loaded</source>
        <translation>Einstellungen nicht geladen</translation>
    </message>
    <message>
        <source>The settings file %1 could not be read: %2.

The window shows empty settings. The file is left as it is, and nothing will be saved over it until Corvane Gateway is started again.

%3</source>
        <translation>Die Einstellungsdatei %1 konnte nicht gelesen werden: %2.

Das Fenster zeigt leere Einstellungen. Die Datei bleibt, wie sie ist, und nichts wird darüber gespeichert, bis Corvane Gateway erneut gestartet wird.

%3</translation>
    </message>
    <message>
        <source>Export Configuration</source>
        <translation>Konfiguration exportieren</translation>
    </message>
    <message>
        <source>Configuration (*.yaml *.yml *.json);;All files (*)</source>
        <translation>Konfiguration (*.yaml *.yml *.json);;Alle Dateien (*)</translation>
    </message>
    <message>
        <source>Configuration Not Exported</source>
        <translation>Konfiguration nicht exportiert</translation>
    </message>
    <message>
        <source>%1 could not be written: %2</source>
        <translation>%1 konnte nicht geschrieben werden: %2</translation>
    </message>
    <message>
        <source>Documentation Not Installed</source>
        <translation>Dokumentation nicht installiert</translation>
    </message>
    <message>
        <source>The documentation is installed with the package at %1, which is not there on this machine. The manual page is “man corvane-gateway”.</source>
        <translation>Die Dokumentation wird mit dem Paket unter %1 installiert, das es auf diesem Rechner nicht gibt. Die Handbuchseite ist „man corvane-gateway“.</translation>
    </message>
    <message>
        <source>Corvane Gateway Documentation</source>
        <translation>Corvane-Gateway-Dokumentation</translation>
    </message>
    <message>
        <source>Delete Account</source>
        <translation>Konto löschen</translation>
    </message>
    <message>
        <source>Save Changes</source>
        <translation>Änderungen sichern</translation>
    </message>
    <message>
        <source>Reload Settings</source>
        <translation>Einstellungen neu laden</translation>
    </message>
    <message>
        <source>Settings Not Applied</source>
        <translation>Einstellungen nicht angewendet</translation>
    </message>
    <message>
        <source>%1

Nothing was saved; your changes are kept in the window.</source>
        <translation>%1

Es wurde nichts gespeichert; Ihre Änderungen bleiben im Fenster erhalten.</translation>
    </message>
    <message>
        <source>another helper run is in progress; sign in again once it has ended</source>
        <translation>ein anderer Lauf des Hilfsprogramms ist im Gang; melden Sie sich erneut an, wenn er beendet ist</translation>
    </message>
    <message>
        <source>No sign-in yet: sign in in the account&apos;s sheet (Edit).</source>
        <translation>Noch keine Anmeldung: Melden Sie sich im Fenster des Kontos an (Bearbeiten).</translation>
    </message>
    <message>
        <source>Sign in again in the account&apos;s sheet (Edit). The provider said: %1</source>
        <translation>Melden Sie sich im Fenster des Kontos erneut an (Bearbeiten). Der Anbieter meldete: %1</translation>
    </message>
    <message>
        <source>Open the account in Corvane Gateway and sign in again.</source>
        <translation>Öffnen Sie das Konto in Corvane Gateway und melden Sie sich erneut an.</translation>
    </message>
</context>
<context>
    <name>Interval</name>
    <message>
        <source>5 minutes</source>
        <translation>5 Minuten</translation>
    </message>
    <message>
        <source>15 minutes</source>
        <translation>15 Minuten</translation>
    </message>
    <message>
        <source>30 minutes</source>
        <translation>30 Minuten</translation>
    </message>
    <message>
        <source>1 hour</source>
        <translation>1 Stunde</translation>
    </message>
    <message>
        <source>2 hours</source>
        <translation>2 Stunden</translation>
    </message>
    <message>
        <source>4 hours</source>
        <translation>4 Stunden</translation>
    </message>
    <message>
        <source>8 hours</source>
        <translation>8 Stunden</translation>
    </message>
    <message>
        <source>12 hours</source>
        <translation>12 Stunden</translation>
    </message>
    <message>
        <source>24 hours</source>
        <translation>24 Stunden</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Corvane Gateway</source>
        <translation>Corvane Gateway</translation>
    </message>
    <message>
        <source>Gateway</source>
        <translation>Gateway</translation>
    </message>
    <message>
        <source>Status:</source>
        <translation>Status:</translation>
    </message>
    <message>
        <source>Off</source>
        <translation>Aus</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Starten</translation>
    </message>
    <message>
        <source>Poll every account now instead of waiting for the next poll</source>
        <translation>Jetzt jedes Konto abrufen, statt auf den nächsten Abruf zu warten</translation>
    </message>
    <message>
        <source>Check Now</source>
        <translation>Jetzt abrufen</translation>
    </message>
    <message>
        <source>Mail accounts</source>
        <translation>E-Mail-Konten</translation>
    </message>
    <message>
        <source>Add a mail account (Ctrl+N)</source>
        <translation>E-Mail-Konto hinzufügen (Strg+N)</translation>
    </message>
    <message>
        <source>&amp;Add…</source>
        <translation>Hin&amp;zufügen …</translation>
    </message>
    <message>
        <source>Ctrl+N</source>
        <translation>Ctrl+N</translation>
    </message>
    <message>
        <source>Edit the selected account (Ctrl+E, or double-click it)</source>
        <translation>Ausgewähltes Konto bearbeiten (Strg+E oder Doppelklick darauf)</translation>
    </message>
    <message>
        <source>&amp;Edit…</source>
        <translation>&amp;Bearbeiten …</translation>
    </message>
    <message>
        <source>Ctrl+E</source>
        <translation>Ctrl+E</translation>
    </message>
    <message>
        <source>Delete the selected account (Ctrl+Delete)</source>
        <translation>Ausgewähltes Konto löschen (Strg+Entf)</translation>
    </message>
    <message>
        <source>&amp;Delete…</source>
        <translation>&amp;Löschen …</translation>
    </message>
    <message>
        <source>Ctrl+Del</source>
        <translation>Ctrl+Del</translation>
    </message>
    <message>
        <source>General settings</source>
        <translation>Allgemeine Einstellungen</translation>
    </message>
    <message>
        <source>&amp;Postmaster:</source>
        <translation>&amp;Postmaster:</translation>
    </message>
    <message>
        <source>Where the gateway sends mail it cannot deliver</source>
        <translation>Wohin das Gateway E-Mails schickt, die es nicht zustellen kann</translation>
    </message>
    <message>
        <source>&amp;Verbose logging</source>
        <translation>Aus&amp;führliche Protokollierung</translation>
    </message>
    <message>
        <source>Check &amp;mail every:</source>
        <translation>E-&amp;Mails abrufen alle:</translation>
    </message>
    <message>
        <source>1 hour</source>
        <translation>1 Stunde</translation>
    </message>
    <message>
        <source>Save the settings and hand them to the gateway (Ctrl+S)</source>
        <translation>Einstellungen speichern und an das Gateway übergeben (Strg+S)</translation>
    </message>
    <message>
        <source>A&amp;pply</source>
        <translation>&amp;Anwenden</translation>
    </message>
    <message>
        <source>Ctrl+S</source>
        <translation>Ctrl+S</translation>
    </message>
    <message>
        <source>Mail log</source>
        <translation>Mail-Protokoll</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Datei</translation>
    </message>
    <message>
        <source>&amp;Import Run-Control File…</source>
        <translation>Run-Control-Datei &amp;importieren …</translation>
    </message>
    <message>
        <source>&amp;Quit</source>
        <translation>&amp;Beenden</translation>
    </message>
    <message>
        <source>Ctrl+Q</source>
        <translation>Ctrl+Q</translation>
    </message>
    <message>
        <source>&amp;Export Configuration…</source>
        <translation>Konfiguration &amp;exportieren …</translation>
    </message>
    <message>
        <source>&amp;Bounce undeliverable mail</source>
        <translation>&amp;Bounces an Absender</translation>
    </message>
    <message>
        <source>Tell the sender about mail that cannot be delivered. Off: only the postmaster is told.</source>
        <translation>Den Absender über E-Mails benachrichtigen, die nicht zugestellt werden können. Aus: Nur der Postmaster wird benachrichtigt.</translation>
    </message>
</context>
<context>
    <name>SignInDialog</name>
    <message>
        <source>Sign In</source>
        <translation>Anmelden</translation>
    </message>
    <message>
        <source>Sign-in page</source>
        <translation>Anmeldeseite</translation>
    </message>
    <message>
        <source>Code</source>
        <translation>Code</translation>
    </message>
    <message>
        <source>Waiting for the sign-in</source>
        <translation>Warten auf die Anmeldung</translation>
    </message>
    <message>
        <source>&amp;Copy Code</source>
        <translation>Code &amp;kopieren</translation>
    </message>
    <message>
        <source>&amp;Open Page</source>
        <translation>Seite ö&amp;ffnen</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Waiting for the browser…

Sign in on the page that opened in your web browser. This closes by itself when the sign-in ends.</source>
        <translation>Warten auf den Browser…

Melden Sie sich auf der Seite an, die sich in Ihrem Webbrowser geöffnet hat. Dieses Fenster schließt sich von selbst, wenn die Anmeldung endet.</translation>
    </message>
    <message>
        <source>Open this page in a web browser, on this or any other device, and enter the code:</source>
        <translation>Öffnen Sie diese Seite in einem Webbrowser, auf diesem oder einem anderen Gerät, und geben Sie den Code ein:</translation>
    </message>
    <message>
        <source>The code is valid for %1 min.</source>
        <translation>Der Code ist %1 Min. gültig.</translation>
    </message>
</context>
<context>
    <name>SingleInstance</name>
    <message>
        <source>cannot be created (%1)</source>
        <translation>kann nicht angelegt werden (%1)</translation>
    </message>
    <message>
        <source>cannot be examined (%1)</source>
        <translation>kann nicht untersucht werden (%1)</translation>
    </message>
    <message>
        <source>is a symbolic link</source>
        <translation>ist ein symbolischer Link</translation>
    </message>
    <message>
        <source>is not a folder</source>
        <translation>ist kein Ordner</translation>
    </message>
    <message>
        <source>belongs to another user (%1)</source>
        <translation>gehört einem anderen Benutzer (%1)</translation>
    </message>
    <message>
        <source>can be opened by other users (mode %1)</source>
        <translation>kann von anderen Benutzern geöffnet werden (Modus %1)</translation>
    </message>
    <message>
        <source>Corvane Gateway Cannot Start</source>
        <translation>Corvane Gateway kann nicht starten</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Corvane Gateway keeps the lock that allows each user one window in the folder %1, but that folder %2, so it could be used to stop or impersonate your window. Remove it (sudo rm -r “%1”) or log in to a desktop session, which gives you a private runtime folder, then start Corvane Gateway again.</source>
        <translation>Corvane Gateway hält die Sperre, die jedem Benutzer ein Fenster erlaubt, im Ordner %1, aber dieser Ordner %2, sodass er benutzt werden könnte, um Ihr Fenster zu stoppen oder sich als Ihr Fenster auszugeben. Entfernen Sie ihn (sudo rm -r „%1“) oder melden Sie sich an einer Desktop-Sitzung an, die Ihnen einen privaten Laufzeitordner gibt, und starten Sie Corvane Gateway dann erneut.</translation>
    </message>
    <message>
        <source>Corvane Gateway cannot take its lock %1 (%2). Make sure that you may write the folder %3, then start Corvane Gateway again.</source>
        <translation>Corvane Gateway kann seine Sperre %1 nicht setzen (%2). Stellen Sie sicher, dass Sie in den Ordner %3 schreiben dürfen, und starten Sie Corvane Gateway dann erneut.</translation>
    </message>
    <message>
        <source>permission denied</source>
        <translation>Zugriff verweigert</translation>
    </message>
    <message>
        <source>unknown error</source>
        <translation>unbekannter Fehler</translation>
    </message>
    <message>
        <source>Corvane Gateway is already running for you%1, but its window does not answer. Wait a moment and start it again; if it still does not answer, end that copy (%2) first.</source>
        <translation>Corvane Gateway läuft bereits für Sie%1, aber sein Fenster antwortet nicht. Warten Sie einen Moment und starten Sie es erneut; antwortet es dann immer noch nicht, beenden Sie zuerst diese Kopie (%2).</translation>
    </message>
    <message>
        <source> (process %1)</source>
        <translation> (Prozess %1)</translation>
    </message>
    <message>
        <source>the lock is %1</source>
        <translation>die Sperre ist %1</translation>
    </message>
</context>
<context>
    <name>alerts</name>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
</TS>
