// TELL and PING: a user addresses another mailbox by mail and gets an answer
// by mail. The requests are personal mails to boards of the remote box:
//   TELL  "SP T @<box> <<sender>"     title "<COMMAND>  @ <reply address>"
//   PING  "SP PING @<box> <<sender>"  title "@ <reply address>"
// both with an empty text. When such a mail for this box is stored, the store
// starts the task "Tellresp" or "Pingresp" (a copy of the storing session,
// which holds the stored request as its current message). The answer leaves
// as an import file temp/<unique name>.imp that an import without sysop
// rights turns into a mail from the box:
//   TELL  "SP <sender> @<reply>", "TELL-Response de <box>: <command>", a line
//         of 54 '-', the command's output (end marks escaped), "nnnn", "impdel"
//   PING  "SP <sender>", "Re: * Ping server *", "PING for Quorvel", the UTC
//         time, "PING> " and each header and text line of the request, "End
//         of ping - I'm alive.", "nnnn", "impdel"
// The request is then marked erased with the kind 'W'.
#pragma once

// The user commands TELL <bbs> <remote-command> and PING <bbs>.
void send_tell(char *arg);
void send_ping(char *arg);
// Task bodies; the parameter is the task's name, the channel of the answer's login.
void tellresp(char *channel);
void pingresp(char *channel);
